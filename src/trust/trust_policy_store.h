#pragma once
// Reading and writing a workspace's trust policy in the harness database (table
// workspace_trust_policies), and the policy's view for the page. Both take the
// harness database lock themselves, for the whole operation.

#include <filesystem>
#include <string>
#include <string_view>

#include "harness/db_open.h"
#include "records/result.h"
#include "records/trust_records.h"
#include "trust/workspace_trust_policy.h"

namespace tessarune {

// The stored policy of the workspace with the given root, or the default (guarded,
// workspace) when none is stored; nothing is written. Fails with
// "TRUST_POLICY_READ_FAILED: <SQLite error>", a TRUST_POLICY_INVALID text for a row
// holding an unknown text, or "DB_LOCK_ERROR: Database mutex poisoned". Read on the
// reader connection (with_harness_read): it never waits behind a harness write.
Result<WorkspaceTrustPolicy> load_workspace_trust_policy(const HarnessDb& db, std::string_view workspace_id,
                                                         const std::filesystem::path& canonical_root);

// Inserts or replaces the policy of a registered workspace with updated_at now.
// Fails, writing nothing, with "WORKSPACE_NOT_FOUND: Workspace '<id>' is not
// registered", "TRUST_POLICY_WORKSPACE_CHECK_FAILED: ...", "TRUST_POLICY_WRITE_FAILED:
// ..." or the poisoned-lock text.
Result<SavedWorkspaceTrustPolicy> save_workspace_trust_policy(const HarnessDb& db, std::string_view workspace_id,
                                                              TrustMode mode, SandboxScope sandbox_scope);

// The page's entry of one workspace: its id, name and root (as display text) with
// the loaded policy; the load's error unchanged.
Result<WorkspaceTrustPolicyEntry> build_workspace_trust_view(const HarnessDb& db, std::string_view workspace_id,
                                                             std::string_view workspace_name,
                                                             const std::filesystem::path& canonical_root);

}  // namespace tessarune
