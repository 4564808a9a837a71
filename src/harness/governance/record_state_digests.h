#pragma once
// The digests that tie a stored retention plan to what it judged: the state digest
// of one task, memory, checkpoint or journal event as stored, and the digest of a
// whole plan. Each is SHA-256 over its kind's fixed tag, one zero byte and a
// canonical compact JSON text of the record (stored columns in a fixed order, nested
// JSON kept as its stored text, NULL as null), so a plan stored earlier verifies
// only against exactly the same bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"
#include "records/result.h"
#include "records/retention_records.h"

namespace tessarune {

// "DB_ERROR: <the database's message>", for the retention operations' database
// failures that have no message of their own.
Failure format_db_error(const DbError& error);

// The state digest of one record of the workspace. record_type is "task", "memory",
// "checkpoint" or "event" (exactly); an event's id is its sequence number, optionally
// followed by a colon and anything. Writes nothing. Failures:
// "UNSUPPORTED_RECORD_TYPE: Record type '<type>' is not supported for state hashing",
// "INVALID_RECORD_ID: <reason>", "DB_ERROR: Failed to prepare <kind> state query: ...",
// "DB_ERROR: Failed to query <kind> state: ...", "DB_ERROR: ..." (a step, or a column
// of the wrong type or range), "RECORD_NOT_FOUND: <Kind> '<record_id>' not found in
// workspace '<workspace_id>'".
Result<std::string> load_record_state(SqliteConnection& connection, std::string_view workspace_id,
                                      std::string_view record_type, std::string_view record_id);

// The sequence number an event's record id names (the part before its first colon),
// or the reason it does not read: "cannot parse integer from empty string",
// "invalid digit found in string", "number too large to fit in target type",
// "number too small to fit in target type".
Result<std::int64_t> event_seq_of_record_id(std::string_view record_id);

// What a plan's digest covers.
struct PlanDigestInput {
  std::string plan_run_id;
  std::string workspace_id;
  std::string policy_id;
  std::string evaluated_at;  // the run's cutoff_time text
  std::uint32_t effective_policy_version = 0;
  std::string effective_policy_sha256;
  std::string effective_policy_json;
  bool policy_persisted = false;
  std::vector<RetentionActionRecord> actions;  // in action_seq order
};

// The plan's canonical text (for tests and the digest) and its digest.
std::string plan_digest_text(const PlanDigestInput& input);
std::string compute_plan_digest(const PlanDigestInput& input);

}  // namespace tessarune
