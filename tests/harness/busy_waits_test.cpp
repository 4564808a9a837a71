// A connection that finds the database file's write lock taken by another
// connection (the harness's and the operations store's share one file) tries again
// soon, while the other's commit is likely done, and still gives up after exactly its
// busy timeout.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "harness/sqlite_transaction.h"
#include "harness_test_support.h"
#include "support/busy_wait_watch.h"

namespace tessarune {
namespace {

using std::chrono::microseconds;

struct TwoConnections {
  TwoConnections() {
    holder.emplace(test::open_raw(dir.file("shared.db")));
    EXPECT_TRUE(holder->execute_batch("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER)"));
    waiter.emplace(test::open_raw(dir.file("shared.db")));
  }
  test::TempDir dir;
  std::optional<SqliteConnection> holder;
  std::optional<SqliteConnection> waiter;
};

TEST(BusyWaits, TheFirstTriesComeWithinMicrosecondsAndTheWriteSucceedsOnceTheLockIsFree) {
  testing::BusyWaitWatch watch;
  TwoConnections db;
  auto transaction = SqliteTransaction::begin_immediate(*db.holder);
  ASSERT_TRUE(transaction);
  auto written = std::async(std::launch::async, [&] { return db.waiter->execute("INSERT INTO t VALUES (1)"); });
  // Held until the waiter has slept a few times.
  ASSERT_TRUE(watch.wait_for_sleep_beyond(microseconds(1000)));
  ASSERT_TRUE(db.holder->execute("INSERT INTO t VALUES (0)"));
  ASSERT_TRUE(transaction->commit());
  auto inserted = written.get();
  ASSERT_TRUE(inserted) << inserted.error().display();
  EXPECT_EQ(*inserted, 1);

  // 50 microseconds, then 100 each for about 10 milliseconds, then a millisecond each.
  const std::vector<microseconds> sleeps = watch.sleeps();
  ASSERT_GE(sleeps.size(), 10u);
  EXPECT_EQ(sleeps[0], microseconds(50));
  for (std::size_t i = 1; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i], microseconds(i < 100 ? 100 : 1000)) << i;
}

TEST(BusyWaits, AWriterGivesUpBusyOnceItsWaitsAddUpToItsTimeout) {
  testing::BusyWaitWatch watch;
  TwoConnections db;
  for (const int timeout_ms : {1, 7, 20}) {
    SCOPED_TRACE(timeout_ms);
    ASSERT_TRUE(db.waiter->set_busy_timeout(timeout_ms));
    auto transaction = SqliteTransaction::begin_immediate(*db.holder);
    ASSERT_TRUE(transaction);
    const microseconds before = watch.slept();
    auto refused = db.waiter->execute("INSERT INTO t VALUES (1)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().primary_code, SQLITE_BUSY) << refused.error().display();
    EXPECT_EQ(watch.slept() - before, std::chrono::milliseconds(timeout_ms));
  }
  // Without a timeout a busy lock is refused at once.
  auto transaction = SqliteTransaction::begin_immediate(*db.holder);
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(db.waiter->set_busy_timeout(0));
  const microseconds before = watch.slept();
  auto refused = db.waiter->execute("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().primary_code, SQLITE_BUSY);
  EXPECT_EQ(watch.slept(), before);
}

}  // namespace
}  // namespace tessarune
