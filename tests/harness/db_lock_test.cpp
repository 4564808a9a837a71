// The database lock: a poisoned connection, serialised access from many threads, and
// two connections writing to one file at the same time.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/sqlite_transaction.h"
#include "harness_test_support.h"

namespace tessarune::test {
namespace {

// Opens a new database in a temporary folder for each test and reaches its connection through
// with_harness_db or with_harness_connection, which run a callback and return its Result. The
// first two tests use one connection and show that a throwing callback shuts it for later calls
// and that calls from several threads do not overlap. The last adds a second connection to the
// same file, where SQLite's write lock has to order the two sides. Members are destroyed in
// reverse order, so db goes before the folder its file lies in.
class HarnessLock : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_harness_db(dir.file("harness.db"));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db = std::move(*opened);
  }

  TempDir dir;
  HarnessDb db;
};

TEST_F(HarnessLock, APoisonedConnectionReportsTheLockErrorFromThenOn) {
  auto counted = with_harness_db(db, [](SqliteConnection& c) -> Result<std::int64_t> {
    return query_int(c, "SELECT COUNT(*) FROM schema_meta");
  });
  // A newly migrated file holds one schema_meta row for each version from 1 to 14, so adding a
  // migration changes this number.
  EXPECT_EQ(counted, Result<std::int64_t>(14));
  // A returned failure reaches the caller with the callback's own code and text, joined by a
  // colon, unlike the thrown exception below.
  auto refused = with_harness_db(db, [](SqliteConnection&) -> Result<int> { return fail("DB_ERROR", "own failure"); });
  EXPECT_EQ(refused.error(), "DB_ERROR: own failure");

  // The exception does not escape to the caller: it comes back as the lock error, and its own text
  // is not passed on.
  auto crashed = with_harness_db(db, [](SqliteConnection&) -> Result<int> { throw std::logic_error("bug"); });
  EXPECT_EQ(crashed.error(), "DB_LOCK_ERROR: Database mutex poisoned");

  int statements_run = 0;
  for (int i = 0; i < 3; ++i) {
    auto later = with_harness_db(db, [&](SqliteConnection&) -> Result<void> {
      ++statements_run;
      return {};
    });
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error(), "DB_LOCK_ERROR: Database mutex poisoned");
    // 13 characters for the code, 2 for the colon and space and 23 for the message make 38.
    EXPECT_EQ(later.error().size(), 38u);
  }
  // The counter is captured by reference, so zero shows that each later call was refused before
  // its callback ran.
  EXPECT_EQ(statements_run, 0);
  EXPECT_FALSE(db.journal_degraded->load());
}

TEST_F(HarnessLock, CallsFromManyThreadsAreSerialised) {
  ASSERT_TRUE(with_harness_db(db, [](SqliteConnection& c) -> Result<void> {
                if (auto done = c.execute_batch("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0)"); !done) {
                  return db_failure("", done.error());
                }
                return {};
              }).has_value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // A read followed by a write: lost updates would show if calls overlapped.
        auto done = with_harness_db(db, [](SqliteConnection& c) -> Result<void> {
          std::int64_t n = query_int(c, "SELECT n FROM counter");
          // If two callbacks overlapped, both could read 7 and both write 8, and one increment
          // would be lost.
          if (auto set = c.execute("UPDATE counter SET n = ?1", {n + 1}); !set) return db_failure("", set.error());
          return {};
        });
        EXPECT_TRUE(done.has_value());
      }
    });
  }
  // All threads are joined before the final read, which should then find 4 times 50 increments,
  // 200.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(with_harness_db(db, [](SqliteConnection& c) -> Result<std::int64_t> {
              return query_int(c, "SELECT n FROM counter");
            }),
            Result<std::int64_t>(200));
}

TEST_F(HarnessLock, TwoConnectionsWriteTheSameFileTogether) {
  auto operations = open_operations_db(dir.file("harness.db"));
  ASSERT_TRUE(operations.has_value());
  ASSERT_TRUE(with_harness_db(db, [](SqliteConnection& c) -> Result<void> {
                if (auto done = c.execute_batch("CREATE TABLE tally (who TEXT, n INTEGER)"); !done) {
                  return db_failure("", done.error());
                }
                return {};
              }).has_value());
  // Each transaction reads the tally and then writes to it, as a store's
  // check-then-write does; the immediate begin makes the other side wait.
  auto writer = [](const SharedSqliteConnection& connection, std::string who) {
    for (int i = 0; i < 100; ++i) {
      auto done = with_harness_connection(connection, [&](SqliteConnection& c) -> Result<void> {
        // The write lock is taken before the count is read. With a deferred begin both sides could
        // read the same count, and in WAL mode the later one would fail on its insert because its
        // snapshot was out of date.
        auto transaction = SqliteTransaction::begin_immediate(c);
        if (!transaction) return db_failure("", transaction.error());
        // The count before the insert becomes the new row's number: the first row gets 0, the next
        // 1.
        std::int64_t n = query_int(c, "SELECT COUNT(*) FROM tally");
        if (auto added = c.execute("INSERT INTO tally VALUES (?1, ?2)", {who, n}); !added) {
          return db_failure("", added.error());
        }
        if (auto committed = transaction->commit(); !committed) return db_failure("", committed.error());
        return {};
      });
      EXPECT_TRUE(done.has_value()) << done.error();
    }
  };
  std::thread harness_writer(writer, db.connection, "harness");
  std::thread operations_writer(writer, *operations, "operations");
  harness_writer.join();
  operations_writer.join();
  SqliteConnection c = open_raw(dir.file("harness.db"));
  EXPECT_EQ(query_int(c, "SELECT COUNT(*) FROM tally"), 200);
  // Two writers with 100 rows each should leave the numbers 0 to 199. A count read by both sides
  // would appear twice and bring this below 200, even with all 200 rows present.
  EXPECT_EQ(query_int(c, "SELECT COUNT(DISTINCT n) FROM tally"), 200);
}

}  // namespace
}  // namespace tessarune::test
