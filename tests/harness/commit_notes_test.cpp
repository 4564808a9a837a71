// A connection's commits told to its notes, on a real database file: each write
// commit is begun before any other connection can read it and ended as soon as the
// call into SQLite that made it returns, whether a step, a reset or the statement's
// end; rolled-back transactions and reads tell nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness/harness_test_support.h"
#include "harness/migrations.h"

namespace tessarune::test {
namespace {

class RecordedNotes : public CommitNotes {
 public:
  explicit RecordedNotes(SqliteConnection& other) : other_(other) {}

  std::uint64_t commit_begins() override {
    ++begun_;
    // What another connection sees at this moment: the commit is not made yet.
    log.push_back("begin " + std::to_string(begun_) + " (other sees " +
                  std::to_string(query_int(other_, "SELECT COUNT(*) FROM schema_meta")) + ")");
    return begun_;
  }
  void commit_ended(std::uint64_t position) override { log.push_back("end " + std::to_string(position)); }

  std::vector<std::string> log;

 private:
  SqliteConnection& other_;
  std::uint64_t begun_ = 0;
};

class CommitNotesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exec(writer_, "PRAGMA journal_mode = WAL");
    ASSERT_TRUE(run_migrations(writer_));
    rows_ = query_int(writer_, "SELECT COUNT(*) FROM schema_meta");
    writer_.note_commits_with(notes_);
  }
  std::string insert_sql(int version) {
    return "INSERT INTO schema_meta (version, applied_at) VALUES (" + std::to_string(1000 + version) + ", '0')";
  }
  std::string seen(int extra_rows) const { return "(other sees " + std::to_string(rows_ + extra_rows) + ")"; }

  TempDir dir_;
  SqliteConnection writer_ = open_raw(dir_.file("harness.db"));
  SqliteConnection other_ = open_raw(dir_.file("harness.db"));
  std::shared_ptr<RecordedNotes> notes_ = std::make_shared<RecordedNotes>(other_);
  std::int64_t rows_ = 0;
};

TEST_F(CommitNotesTest, EachCommitIsBegunBeforeItIsMadeAndEndedWhenItsCallReturns) {
  ASSERT_TRUE(writer_.execute(insert_sql(1)));
  EXPECT_EQ(notes_->log, (std::vector<std::string>{"begin 1 " + seen(0), "end 1"}));

  notes_->log.clear();
  exec(writer_, "BEGIN IMMEDIATE; " + insert_sql(2) + "; " + insert_sql(3) + "; COMMIT");
  EXPECT_EQ(notes_->log, (std::vector<std::string>{"begin 2 " + seen(1), "end 2"})) << "one transaction, one commit";

  notes_->log.clear();
  exec(writer_, "BEGIN IMMEDIATE; " + insert_sql(4) + "; ROLLBACK");
  (void)query_int(writer_, "SELECT COUNT(*) FROM schema_meta");
  EXPECT_TRUE(notes_->log.empty()) << "a rolled-back transaction or a read commits nothing";
}

TEST_F(CommitNotesTest, ACommitMadeWhenAStatementIsLetGoEndsThen) {
  {
    // RETURNING runs the insert at the first step; the automatic transaction commits
    // only once the statement is reset.
    auto statement = writer_.prepare(insert_sql(5) + " RETURNING version");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->step().value_or(false));
  }
  ASSERT_EQ(notes_->log.size(), 2u);
  EXPECT_EQ(notes_->log.back(), "end 1");
  EXPECT_EQ(query_int(other_, "SELECT COUNT(*) FROM schema_meta"), rows_ + 1);
}

}  // namespace
}  // namespace tessarune::test
