/*
 * Looks up the retention policy in force for a workspace and adds new revisions to
 * governance_policies. A lookup takes the row with the highest policy_version and rebuilds the
 * record from its columns and JSON text, or builds a default record in memory when there is no
 * row. A change is validated first, then numbered from the revision in force, and its row and
 * journal event are written in one immediate transaction. The digest of the serialized policy ties
 * these together: it is stored beside the JSON and gives the event its before and after state.
 */
#include "harness/governance/retention_policies.h"

#include <limits>

#include "harness/column_reads.h"
#include "harness/events/event_journal.h"
#include "harness/sqlite_transaction.h"
#include "harness/unix_time_text.h"
#include "platform/sha256.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Counted in characters of the trimmed text, not in bytes, so 500 two-byte letters (1000 bytes)
// still fit. The error text in set_retention_policy_in spells out the same number, so the two
// change together.
constexpr std::size_t kChangeReasonLimit = 500;

// read_revision reads these columns by position, 0 to 8, so the order here and the indexes there
// change together. The newest revision is the one with the highest version; created_at plays no
// part.
constexpr std::string_view kNewestRevisionSql =
    "SELECT policy_id, workspace_id, policy_version, policy_json, policy_sha256, created_at, authenticated_account, "
    "client_label, change_reason FROM governance_policies WHERE workspace_id = ?1 "
    "ORDER BY policy_version DESC LIMIT 1";

// Puts the column's name into the failure, as in "DB_ERROR: policy_id: ...", and moves a good
// value out so that TRY can unwrap it at the call.
template <class T>
Result<T> column(DbResult<T> value, std::string_view name) {
  if (!value) return db_failure("DB_ERROR: " + std::string(name) + ": ", value.error());
  return std::move(*value);
}

// The digest is computed as for a stored policy, so the first real revision has a before digest to
// record in its event.
GovernancePolicyRecord default_record(std::string_view workspace_id) {
  GovernancePolicyRecord record;
  record.policy_id = "default";
  record.workspace_id = std::string(workspace_id);
  record.policy = default_retention_policy();
  record.policy_sha256 = compute_policy_sha256(record.policy);
  record.change_reason = "Effective default policy (unpersisted)";
  return record;
}

// The policy JSON is parsed after all columns have been read, so an unreadable column is reported
// ahead of a corrupt policy.
Result<GovernancePolicyRecord> read_revision(const SqliteRow& row) {
  GovernancePolicyRecord record;
  record.policy_id = TRY(column(row.text(0), "policy_id"));
  record.workspace_id = TRY(column(row.text(1), "workspace_id"));
  const std::int64_t version = TRY(column(row.int64(2), "policy_version"));
  // SQLite integers are signed 64-bit. Without this check the cast would wrap: 4294967296 would
  // become 0, the version of the built-in default.
  if (version < 0 || version > std::numeric_limits<std::uint32_t>::max())
    return db_failure("DB_ERROR: policy_version: ", DbError::integer_range_failure(version, 2));
  record.policy_version = static_cast<std::uint32_t>(version);
  const std::string policy_json = TRY(column(row.text(3), "policy_json"));
  record.policy_sha256 = TRY(column(row.text(4), "policy_sha256"));
  record.created_at = TRY(column(row.text(5), "created_at"));
  record.authenticated_account = TRY(column(row.text(6), "authenticated_account"));
  record.client_label = TRY(column(row.optional_text(7), "client_label"));
  record.change_reason = TRY(column(row.text(8), "change_reason"));
  // A corrupt newest revision also stops set_retention_policy_in, which reads the current policy
  // before it writes.
  Result<RetentionPolicy> policy = deserialize_retention_policy_text(policy_json);
  if (!policy) return fail("POLICY_CORRUPT", "Failed to deserialize policy JSON: " + policy.error());
  record.policy = *policy;
  record.persisted = true;
  return record;
}

// The before digest belongs to the policy being replaced; for a first revision that is the digest
// of the default.
JournalEventInput governance_event(const GovernancePolicyRecord& record, const std::string& before_sha256,
                                   const std::optional<std::string>& request_id) {
  JournalEventInput event;
  event.workspace_id = record.workspace_id;
  event.kind = EventKind::mutation;
  event.tool_name = "set_retention_policy";
  event.request_id = request_id;
  event.status = EventStatus::succeeded;
  event.target_refs = {record.policy_id};
  event.before_sha256 = before_sha256;
  event.after_sha256 = record.policy_sha256;
  event.exit_code = 0;
  // Reads like "Updated retention policy to version 3 (SHA: 1a2b3c4d..): reason", with the first 8
  // hex digits of the digest; the full digest is in after_sha256.
  event.summary = "Updated retention policy to version " + std::to_string(record.policy_version) +
                  " (SHA: " + record.policy_sha256.substr(0, 8) + "..): " + record.change_reason;
  event.client_note = record.change_reason;
  return event;
}

}  // namespace

// The digest covers the exact serialized text, so a change in how policies are serialized changes
// the digest of a policy whose settings are the same.
std::string compute_policy_sha256(const RetentionPolicy& policy) {
  return sha256_hex(serialize_retention_policy_text(policy));
}

Result<GovernancePolicyRecord> get_retention_policy(SqliteConnection& connection, std::string_view workspace_id) {
  DbResult<SqliteStatement> statement = connection.prepare(kNewestRevisionSql);
  if (!statement) return db_failure("DB_ERROR: Failed to prepare get_retention_policy query: ", statement.error());
  if (DbResult<void> bound = statement->bind({workspace_id}); !bound)
    return db_failure("DB_ERROR: Failed to query governance_policies: ", bound.error());
  DbResult<bool> has_row = statement->step();
  if (!has_row) return db_failure("DB_ERROR: Failed to fetch policy row: ", has_row.error());
  if (!*has_row) return default_record(workspace_id);
  return read_revision(statement->row());
}

Result<GovernancePolicyRecord> set_retention_policy_in(SqliteConnection& connection, std::string_view workspace_id,
                                                       const NewRetentionPolicy& change) {
  // The checks down to the account run before the database is touched, so a refused change leaves
  // no trace there.
  if (change.policy.hard_delete_enabled)
    return fail("UNSUPPORTED_RETENTION_POLICY", "hard delete is unavailable in Phase 6.7.1");
  if (!change.policy.protect_referenced_evidence)
    return fail("UNSUPPORTED_RETENTION_POLICY",
                "reference protection is an authoritative safety invariant and cannot be disabled");
  // The trimmed copy is what is measured and stored, so surrounding white space neither counts
  // toward the limit nor makes a blank reason pass.
  const std::string reason(trim_unicode_white_space(change.change_reason));
  if (reason.empty()) return fail("INVALID_ARGUMENT", "change_reason cannot be empty");
  if (utf8_character_count(reason) > kChangeReasonLimit)
    return fail("INVALID_ARGUMENT", "change_reason cannot exceed 500 characters");
  const std::string account(trim_unicode_white_space(change.authenticated_account));
  if (account.empty()) return fail("INVALID_ARGUMENT", "authenticated_account cannot be empty");

  // With no stored revision this is the default at version 0, so the first one stored gets version
  // 1.
  const GovernancePolicyRecord current = TRY(get_retention_policy(connection, workspace_id));
  GovernancePolicyRecord record;
  record.workspace_id = std::string(workspace_id);
  record.policy_version = current.policy_version + 1;
  record.policy = change.policy;
  // One text is both hashed and stored, so policy_sha256 matches the policy_json column byte for
  // byte.
  const std::string policy_text = serialize_retention_policy_text(change.policy);
  record.policy_sha256 = sha256_hex(policy_text);
  Result<std::string> hex = random_uuid_v4_hex();
  if (!hex) return fail("DB_ERROR", "Failed to insert policy revision: " + hex.error());
  record.policy_id = "pol_" + *hex;
  record.created_at = current_unix_seconds_text();
  record.authenticated_account = account;
  record.client_label = change.client_label;
  record.change_reason = reason;
  record.persisted = true;

  // BEGIN IMMEDIATE takes SQLite's write lock at once, so a competing writer shows up as a failure
  // here and not at the insert.
  DbResult<SqliteTransaction> transaction = SqliteTransaction::begin_immediate(connection);
  if (!transaction) return db_failure("DB_ERROR: Failed to begin transaction: ", transaction.error());
  DbResult<std::int64_t> inserted = connection.execute(
      "INSERT INTO governance_policies (policy_id, workspace_id, policy_version, policy_json, policy_sha256, "
      "created_at, authenticated_account, client_label, change_reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      {record.policy_id, record.workspace_id, std::int64_t{record.policy_version}, policy_text, record.policy_sha256,
       record.created_at, record.authenticated_account, record.client_label, record.change_reason});
  if (!inserted) return db_failure("DB_ERROR: Failed to insert policy revision: ", inserted.error());
  // Appended on the same connection before the commit, so the revision and its event are stored
  // together or not at all.
  if (Result<JournalEvent> event =
          append_journal_event(connection, governance_event(record, current.policy_sha256, change.request_id));
      !event)
    return fail("DB_ERROR", "Failed to record governance event: " + event.error());
  if (DbResult<void> committed = transaction->commit(); !committed)
    return db_failure("DB_ERROR: Failed to commit transaction: ", committed.error());
  return record;
}

}  // namespace tessarune
