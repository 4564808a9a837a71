#pragma once
// Retention policies: per workspace a chain of immutable revisions in
// governance_policies, the newest of which is in force; a workspace without one
// works under the built-in default (version 0, policy id "default"), which is
// reported but never stored. Setting a policy adds the next version and its
// set_retention_policy journal event in one transaction.
//
// Every operation runs on a connection its caller holds under the harness database
// lock.

#include <optional>
#include <string>
#include <string_view>

#include "harness/sqlite_connection.h"
#include "records/result.h"
#include "records/retention_policy.h"

namespace tessarune {

// SHA-256 of the policy text, untagged.
std::string compute_policy_sha256(const RetentionPolicy& policy);

// The newest stored revision of the workspace, else the built-in default record.
// Failures: "DB_ERROR: Failed to prepare get_retention_policy query: ...",
// "DB_ERROR: Failed to query governance_policies: ...", "DB_ERROR: Failed to fetch
// policy row: ...", "DB_ERROR: <column>: ..." for a column that does not read,
// "POLICY_CORRUPT: Failed to deserialize policy JSON: ..." (never the default instead).
Result<GovernancePolicyRecord> get_retention_policy(SqliteConnection& connection, std::string_view workspace_id);

struct NewRetentionPolicy {
  RetentionPolicy policy;
  std::string authenticated_account;        // trimmed before it is stored
  std::optional<std::string> client_label;  // stored as given
  std::string change_reason;                // trimmed; 1 to 500 characters
  std::optional<std::string> request_id;
};

// In a workspace already resolved. Failures, in order:
// "UNSUPPORTED_RETENTION_POLICY: hard delete is unavailable in Phase 6.7.1",
// "UNSUPPORTED_RETENTION_POLICY: reference protection is an authoritative safety
// invariant and cannot be disabled", "INVALID_ARGUMENT: change_reason cannot be
// empty", "INVALID_ARGUMENT: change_reason cannot exceed 500 characters",
// "INVALID_ARGUMENT: authenticated_account cannot be empty", the current policy's
// read, "DB_ERROR: Failed to begin transaction: ...", "DB_ERROR: Failed to insert
// policy revision: ...", "DB_ERROR: Failed to record governance event: ...",
// "DB_ERROR: Failed to commit transaction: ...".
Result<GovernancePolicyRecord> set_retention_policy_in(SqliteConnection& connection, std::string_view workspace_id,
                                                       const NewRetentionPolicy& change);

}  // namespace tessarune
