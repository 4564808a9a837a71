// The harness connection's write-ahead log checkpointed on a thread of its own, on a
// real database file: a commit that leaves the log shorter than the mark asks for no
// checkpoint; one that leaves it at the mark or longer has it checkpointed (the whole
// log copied into the database file), and every row is there when the file is opened
// again.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/harness_test_support.h"
#include "harness/wal_checkpointer.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;

// Inserts `rows` rows of about 4 KiB each in one commit on the harness connection.
void insert_rows(const HarnessDb& db, int first, int rows) {
  const Result<void> inserted = with_harness_db(db, [&](SqliteConnection& c) -> Result<void> {
    exec(c, "BEGIN IMMEDIATE");
    for (int i = first; i < first + rows; ++i)
      exec(c, "INSERT INTO schema_meta (version, applied_at) VALUES (" + std::to_string(100000 + i) + ", '" +
                  std::string(4000, 'x') + "')");
    exec(c, "COMMIT");
    return {};
  });
  ASSERT_TRUE(inserted) << inserted.error();
}

bool wait_for_checkpoints(const HarnessDb& db, std::uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (db.checkpointer->made() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  return db.checkpointer->made() >= count;
}

TEST(WalCheckpointer, TheLogIsCheckpointedOnItsOwnThreadOnceItReachesTheMark) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  std::int64_t rows_before = 0;
  {
    Result<HarnessDb> db = open_harness_db(path);
    ASSERT_TRUE(db) << db.error();
    ASSERT_NE(db->checkpointer, nullptr);
    const Result<std::int64_t> counted = with_harness_db(
        *db, [](SqliteConnection& c) -> Result<std::int64_t> { return query_int(c, "SELECT COUNT(*) FROM schema_meta"); });
    ASSERT_TRUE(counted);
    rows_before = *counted;

    insert_rows(*db, 0, 10);
    EXPECT_EQ(db->checkpointer->made(), 0u) << "a short log asks for no checkpoint";

    insert_rows(*db, 10, WalCheckpointer::kCheckpointPages);
    ASSERT_TRUE(wait_for_checkpoints(*db, 1));
    // Everything in the log is in the database file now: a checkpoint has nothing left
    // to copy.
    SqliteConnection other = open_raw(path);
    auto statement = other.prepare("PRAGMA wal_checkpoint(PASSIVE)");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->step().value_or(false));
    EXPECT_EQ(statement->row().int64(0).value_or(-1), 0) << "not busy";
    EXPECT_EQ(statement->row().int64(1).value_or(-1), statement->row().int64(2).value_or(-2))
        << "every frame of the log was checkpointed";
  }
  SqliteConnection reopened = open_raw(path);
  EXPECT_EQ(query_int(reopened, "SELECT COUNT(*) FROM schema_meta"),
            rows_before + 10 + WalCheckpointer::kCheckpointPages);
}

}  // namespace
}  // namespace tessarune::test
