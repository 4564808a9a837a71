#include "harness/workspace/repo_identity_check.h"

#include <filesystem>

#include "harness/workspace/repo_fingerprint.h"
#include "harness/workspace/repo_identity.h"
#include "platform/regular_file.h"

namespace tessarune {
namespace {

enum class Verdict { matches, legacy_match, changed };

Failure identity_changed(const WorkspaceRecord& workspace) {
  return fail("REPO_IDENTITY_CHANGED",
              "Repository at '" + workspace.canonical_root + "' does not match registered repository fingerprint");
}

// The raw bytes of .git/config under the root; none when it cannot be read (".git"
// being a file among those cases).
std::optional<std::string> legacy_config_bytes(const std::string& canonical_root) {
  Result<std::string> bytes =
      read_regular_file(std::filesystem::path(canonical_root) / ".git" / "config", LinkPolicy::follow);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool matches_legacy_fingerprint(const WorkspaceRecord& workspace, const GitState& live,
                                const KnownRootCommit& known_root_commit) {
  const std::string& stored = *workspace.repo_fingerprint;
  const std::optional<std::string>& remote = workspace.repo_remote ? workspace.repo_remote : live.remote;
  const std::optional<std::string>& branch = workspace.default_branch ? workspace.default_branch : live.default_branch;
  const std::optional<std::string> root_commit =
      known_root_commit ? *known_root_commit : find_root_commit(workspace.canonical_root);
  if (compute_repo_fingerprint_v2(remote, root_commit, branch) == stored) return true;
  return compute_repo_fingerprint_v1(remote, branch, legacy_config_bytes(workspace.canonical_root)) == stored;
}

Verdict judge(const WorkspaceRecord& workspace, const GitState& live, const KnownRootCommit& root_commit) {
  if (!workspace.repo_fingerprint || workspace.repo_fingerprint->empty()) return Verdict::matches;
  if (live.repo_fingerprint == workspace.repo_fingerprint) return Verdict::matches;
  if (workspace.repo_fingerprint_version == kRepoFingerprintVersion) return Verdict::changed;
  return matches_legacy_fingerprint(workspace, live, root_commit) ? Verdict::legacy_match : Verdict::changed;
}

}  // namespace

Result<void> check_repo_identity(const WorkspaceRecord& workspace, const GitState& live,
                                 const KnownRootCommit& root_commit) {
  if (judge(workspace, live, root_commit) == Verdict::changed) return identity_changed(workspace);
  return {};
}

Result<void> check_and_upgrade_repo_identity(SqliteConnection& connection, WorkspaceRecord& workspace,
                                             const GitState& live, const KnownRootCommit& root_commit) {
  const Verdict verdict = judge(workspace, live, root_commit);
  if (verdict == Verdict::matches) return {};
  if (verdict == Verdict::changed || !live.repo_fingerprint) return identity_changed(workspace);
  DbResult<std::int64_t> stored = connection.execute(
      "UPDATE workspaces SET repo_fingerprint = ?1, repo_fingerprint_version = 3 WHERE workspace_id = ?2",
      {*live.repo_fingerprint, workspace.workspace_id});
  if (!stored) return db_failure("DB_ERROR: Failed to persist repository identity migration: ", stored.error());
  workspace.repo_fingerprint = live.repo_fingerprint;
  workspace.repo_fingerprint_version = kRepoFingerprintVersion;
  return {};
}

}  // namespace tessarune
