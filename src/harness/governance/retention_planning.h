#pragma once
// Retention planning: every memory, task, checkpoint and journal event of a
// workspace judged against its effective retention policy at one cutoff, stored as a
// plan run (mode "plan") with one action row per judged record. Each verdict carries
// the record's state digest and the run the digest of the whole plan, so that
// execution can refuse a plan whose policy or records have changed since. Planning
// changes no evidence and appends no journal event.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "harness/governance/retention_candidates.h"
#include "harness/sqlite_connection.h"
#include "records/result.h"
#include "records/retention_policy.h"
#include "records/retention_records.h"

namespace tessarune {

struct RetentionPlanRequest {
  std::optional<std::string> evaluated_at;  // decimal Unix seconds; now when absent
  std::string authenticated_account;
  std::optional<std::string> client_label;
  std::optional<std::string> request_id;
};

// Unix seconds as stored ("+" allowed first, digits only), or the reason it does not
// read: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<std::uint64_t> read_unix_seconds_text(std::string_view text);

// (record type, record id) pairs of the workspace's tombstones.
struct TombstoneKeyHash {
  std::size_t operator()(const std::pair<std::string, std::string>& key) const;
};
using TombstoneKeys = std::unordered_set<std::pair<std::string, std::string>, TombstoneKeyHash>;
// Failures: "DB_ERROR: Failed to query evidence_tombstones: ...", "DB_ERROR: ...".
Result<TombstoneKeys> load_tombstone_keys(SqliteConnection& connection, std::string_view workspace_id);

// The verdicts, in plan order (memories, tasks, checkpoints, events, each in its
// query order), without state digests.
std::vector<RetentionPlanItem> judge_retention_candidates(const RetentionCandidates& candidates,
                                                          const RetentionReferenceSets& references,
                                                          const TombstoneKeys& tombstones,
                                                          const RetentionPolicy& policy, std::uint64_t cutoff);

// In a workspace already resolved. Failures: the policy's read,
// "INVALID_ARGUMENT: evaluated_at must be unix epoch timestamp in seconds: <reason>",
// the tombstone and candidate reads, the state digests', "DB_ERROR: Failed to begin
// transaction: ...", "DB_ERROR: Failed to insert retention run: ...", "DB_ERROR: Failed
// to insert retention action item: ...", "DB_ERROR: Failed to commit retention plan run
// transaction: ...". Nothing is stored unless the commit succeeds.
Result<RetentionPlan> plan_retention_in(SqliteConnection& connection, std::string_view workspace_id,
                                        const RetentionPlanRequest& request);

// The compact JSON text of a reference list ("[]" or ["marker"]).
std::string protected_by_refs_json(const std::vector<std::string>& refs);

}  // namespace tessarune
