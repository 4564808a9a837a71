/*
 * Reads, writes and presents the trust policy row of one workspace. A load starts from the default
 * policy and overwrites mode, sandbox scope and credential policy with the row's parsed texts, so
 * a workspace without a row simply keeps the defaults. A save first checks that the workspace is
 * registered and then upserts its row. The page entry is built on the load and so shows the same
 * defaults and passes on the same errors. Database errors gain a prefix that names the step which
 * failed.
 */
#include "trust/trust_policy_store.h"

#include <optional>
#include <utility>

#include "harness/db_lock.h"
#include "harness/query_single_row.h"
#include "platform/canonical_path.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

// The column order matters: read_policy_row reads the columns by index, 0 to 3.
constexpr std::string_view kSelectPolicySql =
    "SELECT mode, sandbox_scope, credential_policy, updated_at FROM workspace_trust_policies WHERE workspace_id = ?1";
// An aggregate yields one row even for an unknown id, so an unregistered workspace reads as 0 and
// not as a missing row.
constexpr std::string_view kWorkspaceExistsSql = "SELECT COUNT(*) > 0 FROM workspaces WHERE workspace_id = ?1";
// SQLite accepts this conflict clause only while workspace_id is a primary key or has a unique
// constraint. A second save for the same id then updates the row in place.
constexpr std::string_view kUpsertPolicySql =
    "INSERT INTO workspace_trust_policies (workspace_id, mode, sandbox_scope, credential_policy, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(workspace_id) DO UPDATE SET mode = excluded.mode, "
    "sandbox_scope = excluded.sandbox_scope, credential_policy = excluded.credential_policy, "
    "updated_at = excluded.updated_at";

struct StoredPolicyTexts {
  std::string mode;
  std::string sandbox_scope;
  std::string credential_policy;
};

// The row's texts, or none when the workspace has no row.
DbResult<std::optional<StoredPolicyTexts>> read_policy_row(SqliteConnection& connection,
                                                           std::string_view workspace_id) {
  return query_optional_row(connection, kSelectPolicySql, {SqlValue(workspace_id)},
                            [](const SqliteRow& row) -> DbResult<StoredPolicyTexts> {
                              StoredPolicyTexts texts{TRY_DB(row.text(0)), TRY_DB(row.text(1)), TRY_DB(row.text(2))};
                              // An updated_at that cannot be read still fails the whole load,
                              // although its value is dropped.
                              TRY_DB(row.int64(3));  // read, not used
                              return texts;
                            });
}

}  // namespace

Result<WorkspaceTrustPolicy> load_workspace_trust_policy(const HarnessDb& db, std::string_view workspace_id,
                                                         const std::filesystem::path& canonical_root) {
  return with_harness_read(db, [&](SqliteConnection& connection) -> Result<WorkspaceTrustPolicy> {
    // The root stays the caller's even when a row is found, since only the three parsed fields are
    // replaced below.
    WorkspaceTrustPolicy policy = default_workspace_trust_policy(std::string(workspace_id), canonical_root);
    DbResult<std::optional<StoredPolicyTexts>> row = read_policy_row(connection, workspace_id);
    if (!row) return db_failure("TRUST_POLICY_READ_FAILED: ", row.error());
    // Two layers are checked: the DbResult carries a failed query, the optional inside it a
    // workspace without a row.
    if (!*row) return policy;
    // Each TRY returns at the first unknown text. A valid mode followed by an unknown sandbox
    // scope gives the error, not a policy with only its mode applied.
    policy.mode = TRY(parse_trust_mode((*row)->mode));
    policy.sandbox_scope = TRY(parse_sandbox_scope((*row)->sandbox_scope));
    policy.credential_policy = TRY(parse_credential_policy((*row)->credential_policy));
    return policy;
  });
}

Result<SavedWorkspaceTrustPolicy> save_workspace_trust_policy(const HarnessDb& db, std::string_view workspace_id,
                                                              TrustMode mode, SandboxScope sandbox_scope) {
  return with_harness_db(db, [&](SqliteConnection& connection) -> Result<SavedWorkspaceTrustPolicy> {
    // The check runs under the same hold of the lock as the write, so no other holder can remove
    // the workspace between the two.
    DbResult<bool> exists = query_single_row(connection, kWorkspaceExistsSql, {SqlValue(workspace_id)},
                                             first_column_boolean);
    if (!exists) return db_failure("TRUST_POLICY_WORKSPACE_CHECK_FAILED: ", exists.error());
    if (!*exists) return fail("WORKSPACE_NOT_FOUND", "Workspace '" + std::string(workspace_id) + "' is not registered");
    // Taken once, so the stored time and the returned one are equal.
    const std::int64_t updated_at = unix_millis_now();
    // The credential policy is no parameter of a save: local_broker is written each time,
    // replacing whatever text the row held.
    DbResult<std::int64_t> written =
        connection.execute(kUpsertPolicySql, {SqlValue(workspace_id), SqlValue(trust_mode_text(mode)),
                                              SqlValue(sandbox_scope_text(sandbox_scope)),
                                              SqlValue(credential_policy_text(CredentialPolicy::local_broker)),
                                              SqlValue(updated_at)});
    if (!written) return db_failure("TRUST_POLICY_WRITE_FAILED: ", written.error());
    return SavedWorkspaceTrustPolicy{std::string(workspace_id), updated_at, mode, sandbox_scope};
  });
}

Result<WorkspaceTrustPolicyEntry> build_workspace_trust_view(const HarnessDb& db, std::string_view workspace_id,
                                                             std::string_view workspace_name,
                                                             const std::filesystem::path& canonical_root) {
  WorkspaceTrustPolicy policy = TRY(load_workspace_trust_policy(db, workspace_id, canonical_root));
  WorkspaceTrustPolicyEntry entry;
  entry.workspace_id = std::string(workspace_id);
  entry.workspace_name = std::string(workspace_name);
  entry.canonical_root = path_display_text(canonical_root);
  entry.mode = policy.mode;
  entry.sandbox_scope = policy.sandbox_scope;
  entry.credential_policy = policy.credential_policy;
  return entry;
}

}  // namespace tessarune
