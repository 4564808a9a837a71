// A connection that reuses its compiled statements: the same text gets the same
// statement back, reset and unbound; a text whose statement is still in use, or
// that holds more than one statement, is compiled afresh; transactions and the
// operations connection use it too; a scope of reuse drops what it kept when it ends.

#include <gtest/gtest.h>

#include <optional>

#include "harness/db_open.h"
#include "harness/harness_test_support.h"
#include "harness/sqlite_transaction.h"

namespace tessarune::test {
namespace {

// How many compiled statements the connection holds now.
int live_statements(const SqliteConnection& db) {
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s != nullptr; s = sqlite3_next_stmt(db.handle(), s))
    ++count;
  return count;
}

TEST(StatementReuse, TheSameTextGetsTheSameStatementResetAndUnbound) {
  TempDir dir;
  SqliteConnection db = open_raw(dir.file("a.db"));
  db.reuse_statements();
  // A text of two statements is run and not kept.
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t (v);"));
  EXPECT_EQ(live_statements(db), 0);
  const std::string insert = "INSERT INTO t (k, v) VALUES (?1, ?2)";
  ASSERT_EQ(db.execute(insert, {std::int64_t{1}, std::string("one")}).value(), 1);
  ASSERT_EQ(db.execute(insert, {std::int64_t{2}, std::string("two")}).value(), 1);
  EXPECT_EQ(live_statements(db), 1) << "compiled once, kept";

  const std::string select = "SELECT v FROM t WHERE k = ?1";
  {
    SqliteStatement statement = db.prepare(select).value();
    ASSERT_TRUE(statement.bind({std::int64_t{1}}));
    ASSERT_TRUE(statement.step().value());
    EXPECT_EQ(statement.row().text(0).value(), "one");
    // Still in the middle of its rows: the same text is compiled anew meanwhile.
    SqliteStatement nested = db.prepare(select).value();
    EXPECT_EQ(live_statements(db), 3);
    ASSERT_TRUE(nested.bind({std::int64_t{2}}));
    ASSERT_TRUE(nested.step().value());
    EXPECT_EQ(nested.row().text(0).value(), "two");
  }
  EXPECT_EQ(live_statements(db), 2) << "the fresh one is finalised, the kept one stays";
  {
    // Handed back reset, with no binding left over: an unbound ?1 is NULL.
    SqliteStatement again = db.prepare(select).value();
    EXPECT_FALSE(again.step().value());
  }
  EXPECT_EQ(query_single_row(db, select, {std::int64_t{2}}, first_column_text).value(), "two");
  EXPECT_EQ(live_statements(db), 2);
}

TEST(StatementReuse, AScopeKeepsStatementsUntilItEnds) {
  TempDir dir;
  SqliteConnection db = open_raw(dir.file("a.db"));
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)"));
  const std::string insert = "INSERT INTO t (k, v) VALUES (?1, ?2)";
  const std::string select = "SELECT v FROM t WHERE k = ?1";
  std::optional<SqliteStatement> outliving;
  {
    ScopedStatementReuse reuse(db);
    for (std::int64_t k = 1; k <= 3; ++k) ASSERT_EQ(db.execute(insert, {k, std::string("v")}).value(), 1);
    EXPECT_EQ(live_statements(db), 1) << "one statement for the three rows";
    outliving = db.prepare(select).value();
    EXPECT_EQ(live_statements(db), 2);
  }
  EXPECT_FALSE(db.reuses_statements());
  EXPECT_EQ(live_statements(db), 1) << "the idle one is finalised, the one in use stays";
  ASSERT_TRUE(outliving->bind({std::int64_t{2}}));
  ASSERT_TRUE(outliving->step().value());
  EXPECT_EQ(outliving->row().text(0).value(), "v");
  outliving.reset();
  ASSERT_EQ(db.execute(insert, {std::int64_t{4}, std::string("v")}).value(), 1);
  EXPECT_EQ(live_statements(db), 1) << "compiled afresh and finalised after the scope";
  {
    // The statement let go after the scope is reused by the next one.
    ScopedStatementReuse reuse(db);
    EXPECT_EQ(query_single_row(db, select, {std::int64_t{4}}, first_column_text).value(), "v");
    EXPECT_EQ(live_statements(db), 1);
  }

  // On a connection that reuses its statements already, the scope changes nothing.
  db.reuse_statements();
  ASSERT_EQ(db.execute(insert, {std::int64_t{5}, std::string("v")}).value(), 1);
  { ScopedStatementReuse reuse(db); }
  EXPECT_TRUE(db.reuses_statements());
  EXPECT_EQ(live_statements(db), 1) << "the kept insert stays kept";
}

TEST(StatementReuse, TransactionsAndTheOperationsConnectionReuseTheirStatements) {
  TempDir dir;
  SharedSqliteConnection operations = open_operations_db(dir.file("harness.db")).value();
  auto counts = operations->run([](SqliteConnection& db) {
    const int before = live_statements(db);
    for (int i = 0; i < 3; ++i) {
      auto transaction = SqliteTransaction::begin_immediate(db).value();
      EXPECT_TRUE(db.execute("DELETE FROM operations WHERE operation_id = ?1", {std::string("none")}));
      EXPECT_TRUE(transaction.commit());
    }
    return std::pair(before, live_statements(db));
  });
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->second - counts->first, 3) << "BEGIN IMMEDIATE, the delete and COMMIT, kept once each";
  SqliteConnection other = open_raw(dir.file("harness.db"));
  EXPECT_EQ(query_rows(other, "PRAGMA synchronous"), std::vector<std::string>{"2"})
      << "other connections keep syncing every commit";
  auto synchronous = operations->run([](SqliteConnection& db) { return query_rows(db, "PRAGMA synchronous"); });
  EXPECT_EQ(*synchronous, std::vector<std::string>{"1"}) << "the operations connection commits without a sync";
}

}  // namespace
}  // namespace tessarune::test
