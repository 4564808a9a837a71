// Purging old terminal operations: by age (seven days after completion) and by
// count (the oldest beyond 1000 terminal operations of a device). Pending
// operations are never purged; request keys go with their operations.
//
// The purge runs after every finished operation, so its statements go through
// indexes instead of the whole table: a terminal row is never changed again, and
// every way into a terminal state writes updated_at and completed_at with the same
// time, so the updated_at index finds the old terminal rows and yields them in
// completion order.

#include <limits>
#include <string>
#include <vector>

#include "harness/query_single_row.h"
#include "operations/operation_store.h"
#include "operations/operation_purge_sql.h"
#include "operations/operation_store_frame.h"

namespace tessarune {
namespace {

// now - seven days, held at the lowest time instead of wrapping around.
std::int64_t age_limit(std::int64_t now) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  return now < kLowest + kOperationRetentionMillis ? kLowest : now - kOperationRetentionMillis;
}

DbResult<std::vector<std::string>> list_devices(SqliteConnection& db) {
  SqliteStatement statement = TRY_DB(db.prepare(kPurgeDevicesSql));
  std::vector<std::string> devices;
  while (TRY_DB(statement.step())) {
    // A row that cannot be read is skipped.
    if (auto device = statement.row().text(0)) devices.push_back(std::move(*device));
  }
  return devices;
}

// Any failure counts as no terminal operations.
std::uint64_t count_terminal(SqliteConnection& db, const std::string& device_id) {
  auto count = query_single_row(db, kPurgeCountSql, {device_id}, first_column_count);
  return count.value_or(0);
}

}  // namespace

Result<std::uint64_t> OperationStore::purge_operations(std::int64_t now) {
  // No reply waits for the purge: it leaves the thread's flush mark alone.
  return run_store_transaction(
      connection_, *flusher_,
      [&](SqliteConnection& db, SqliteTransaction&) -> Result<std::uint64_t> {
        auto aged = db.execute(kPurgeAgedSql, {age_limit(now)});
        if (!aged) return operation_storage_failure(aged.error());
        std::uint64_t total = static_cast<std::uint64_t>(*aged);

        auto devices = list_devices(db);
        if (!devices) return operation_storage_failure(devices.error());
        for (const std::string& device_id : *devices) {
          const std::uint64_t count = count_terminal(db, device_id);
          if (count <= kTerminalOperationsKeptPerDevice) continue;
          auto surplus = db.execute(kPurgeSurplusSql,
                                    {device_id, static_cast<std::int64_t>(count - kTerminalOperationsKeptPerDevice)});
          if (!surplus) return operation_storage_failure(surplus.error());
          total += static_cast<std::uint64_t>(*surplus);
        }
        return total;
      },
      StoreOutcome::unreported);
}

}  // namespace tessarune
