#pragma once
// Evidence tombstones: retention execution hides a record behind a row of
// evidence_tombstones instead of deleting it. These reads tell the context builder
// what is hidden: one record by its id, or every hidden id of one record type in a
// workspace. Both run on a connection the caller holds under the harness database
// lock and write nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "harness/sqlite_connection.h"
#include "records/result.h"

namespace tessarune {

// The answer about one record: the arguments echoed, and the tombstone's row when
// there is one (all three optional fields present exactly when tombstoned).
struct EvidenceTombstone {
  std::string workspace_id;
  std::string record_type;
  std::string record_id;
  bool tombstoned = false;
  std::optional<std::int64_t> tombstone_id;
  std::optional<std::string> execution_id;
  std::optional<std::string> reason_code;
};

// A stored record id equal to `record_id`, or ending in ":" and `record_id` (the
// composite ids retention plans write); the id is matched as text, never as a
// pattern. Failures: "DB_ERROR: Failed to prepare tombstone visibility query: ...",
// "DB_ERROR: Failed to query tombstone visibility: ...".
Result<EvidenceTombstone> lookup_record_tombstone(SqliteConnection& connection, std::string_view workspace_id,
                                                  std::string_view record_type, std::string_view record_id);

// The stored record ids of the type, verbatim (no suffix matching). Failures:
// "DB_ERROR: Failed to prepare tombstoned record query: ...", "DB_ERROR: Failed to
// execute tombstoned record query: ...", "DB_ERROR: Failed to fetch tombstone row: ...",
// "DB_ERROR: ..." for a record id that does not read as text.
Result<std::unordered_set<std::string>> load_tombstoned_record_ids(SqliteConnection& connection,
                                                                   std::string_view workspace_id,
                                                                   std::string_view record_type);

}  // namespace tessarune
