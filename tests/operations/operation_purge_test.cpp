// Purging terminal operations: the seven-day age limit and the 1000 terminal
// operations kept per device, at their exact boundaries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/sqlite_transaction.h"
#include "operation_test_support.h"
#include "operations/operation_purge_sql.h"

namespace tessarune::test {
namespace {

using enum OperationState;

class OperationPurgeTest : public StoreFixture {
 protected:
  // `count` terminal operations of `device`, completed at base, base + 1, ... and
  // created at `created_at`, written in one transaction on the raw connection.
  void add_terminal(const std::string& device, int count, std::int64_t base, std::int64_t created_at = 0,
                    const std::string& state = "completed") {
    SqliteConnection& db = raw();
    auto transaction = SqliteTransaction::begin_immediate(db);
    ASSERT_TRUE(transaction.has_value());
    for (int i = 0; i < count; ++i) {
      const std::string id = device + "-" + state + "-" + std::to_string(base + i);
      auto inserted = db.execute(
          "INSERT INTO operations (operation_id, request_id, device_id, action, authority, state, "
          "side_effect_state, created_at, updated_at, completed_at, request_fingerprint) "
          "VALUES (?1, ?1, ?2, 'read_file', 'desktop', ?3, 'none', ?4, ?5, ?5, 'f')",
          {id, device, state, created_at, base + i});
      ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
    }
    ASSERT_TRUE(transaction->commit().has_value());
  }

  std::int64_t count_of(const std::string& device) {
    return query_int(raw(), "SELECT COUNT(*) FROM operations WHERE device_id = '" + device + "'");
  }
};

TEST_F(OperationPurgeTest, KeepsExactlyOneThousandTerminalOperationsPerDevice) {
  add_terminal("keeps-all", 1000, 1'000'000);
  add_terminal("one-over", 1001, 1'000'000);
  add_terminal("far-over", 1005, 1'000'000);
  const std::int64_t now = 1'000'000;  // nothing is old enough to go by age
  EXPECT_EQ(store_->purge_operations(now).value(), 1u + 5u);
  EXPECT_EQ(count_of("keeps-all"), 1000);
  EXPECT_EQ(count_of("one-over"), 1000);
  EXPECT_EQ(count_of("far-over"), 1000);
  // The earliest completions went.
  EXPECT_EQ(query_int(raw(), "SELECT MIN(completed_at) FROM operations WHERE device_id = 'one-over'"), 1'000'001);
  EXPECT_EQ(query_int(raw(), "SELECT MIN(completed_at) FROM operations WHERE device_id = 'far-over'"), 1'000'005);
  EXPECT_EQ(store_->purge_operations(now).value(), 0u);
}

TEST_F(OperationPurgeTest, TiesOnCompletionGoByCreationAndPendingOperationsDoNotCount) {
  add_terminal("d", 999, 2'000'000, /*created_at=*/10);
  add_terminal("d", 1, 1'500'000, /*created_at=*/20);  // the earliest completion, created later
  add_terminal("d", 1, 1'500'000, /*created_at=*/5, "failed");
  // Pending operations of the same device, old and new, are neither counted nor purged.
  create(new_operation("pending-old", "r1", "d", 0));
  create(new_operation("pending-new", "r2", "d", 3'000'000));
  EXPECT_EQ(store_->purge_operations(2'000'000).value(), 1u);
  EXPECT_EQ(query_rows(raw(), "SELECT state FROM operations WHERE device_id = 'd' AND completed_at = 1500000"),
            std::vector<std::string>{"completed"});
  EXPECT_EQ(count_of("d"), 1002);
}

TEST_F(OperationPurgeTest, DropsOperationsCompletedMoreThanSevenDaysAgo) {
  const std::int64_t now = 10 * kOperationRetentionMillis;
  const std::int64_t limit = now - kOperationRetentionMillis;
  add_terminal("d", 1, limit - 1);                             // strictly older: purged
  add_terminal("d", 1, limit);                                 // exactly seven days: kept
  add_terminal("d", 1, limit + 1);                             // newer: kept
  add_terminal("d", 1, limit - 1000, 0, "interrupted");        // every terminal state counts
  create(new_operation("pending", "r1", "d", 0));              // pending of any age: kept
  exec(raw(), "UPDATE operations SET state = 'cancelled' WHERE operation_id = 'd-completed-" +
                  std::to_string(limit + 1) + "'");
  EXPECT_EQ(store_->purge_operations(now).value(), 2u);
  EXPECT_EQ(query_rows(raw(), "SELECT completed_at FROM operations WHERE completed_at IS NOT NULL ORDER BY completed_at"),
            (std::vector<std::string>{std::to_string(limit), std::to_string(limit + 1)}));
  EXPECT_TRUE(store_->get_operation("pending").value().has_value());
}

TEST_F(OperationPurgeTest, CountsBothKindsTogetherAndFreesRequestKeys) {
  create(new_operation("old", "req-old", "d", 0));
  finish("old", completed, 1);
  add_terminal("d", 1001, 5 * kOperationRetentionMillis);
  EXPECT_EQ(store_->purge_operations(6 * kOperationRetentionMillis).value(), 2u);
  EXPECT_EQ(count_of("d"), 1000);
  EXPECT_EQ(count("operation_request_keys"), 0);
}

TEST_F(OperationPurgeTest, AClockBefore1970DeletesNothingByAgeButStillLimitsDevices) {
  // Completed at the earliest times a clock can give.
  add_terminal("d", 1001, 0);
  add_terminal("e", 3, 0);
  EXPECT_EQ(store_->purge_operations(0).value(), 1u);
  EXPECT_EQ(count_of("d"), 1000);
  EXPECT_EQ(count_of("e"), 3);
}

TEST_F(OperationPurgeTest, EveryStatementGoesThroughAnIndex) {
  // The purge runs after every finished operation: none of its statements reads the
  // whole operations table or sorts all of a device's rows.
  add_terminal("d", 1001, 1'000'000);
  for (const std::string& sql : {kPurgeAgedSql, kPurgeDevicesSql, kPurgeCountSql, kPurgeSurplusSql}) {
    for (const std::string& row : query_rows(raw(), "EXPLAIN QUERY PLAN " + sql)) {
      const std::string detail = row.substr(row.rfind('|') + 1);
      if (detail.find("operations") != std::string::npos) {
        EXPECT_NE(detail.find(" INDEX "), std::string::npos) << sql << "\n" << detail;
      }
      EXPECT_EQ(detail.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << sql << "\n" << detail;
    }
  }
}

}  // namespace
}  // namespace tessarune::test
