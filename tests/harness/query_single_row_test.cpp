// The one-row runner, the typed column reads and the display texts of DbError.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "harness/query_single_row.h"
#include "harness_test_support.h"

namespace tessarune::test {
namespace {

// A read's outcome as text: its value, or "error: " and the display text.
template <class T>
std::string outcome(const DbResult<T>& result) {
  if (!result) return "error: " + result.error().display();
  // The branches must be if constexpr: std::to_string has no overload for strings or optionals, so
  // the unused branches may not be compiled for those types.
  if constexpr (std::is_same_v<T, std::string>) {
    return *result;
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    // The marker keeps a missing value apart from an empty string, which would print as nothing.
    return result->value_or("<absent>");
  } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
    return result->has_value() ? std::to_string(**result) : "<absent>";
  } else if constexpr (std::is_same_v<T, bool>) {
    // Handled before the general case, where std::to_string would turn true into "1".
    return *result ? "true" : "false";
  } else {
    return std::to_string(*result);
  }
}

struct ReadCase {
  const char* select;  // one row, one column named v (or more)
  // Returns plain text even when the read fails, so one table can hold reads of different result
  // types.
  std::function<std::string(const SqliteRow&)> read;
  std::string expected;
};

TEST(TypedReads, AcceptTheirStorageClassesAndNameTheRest) {
  TempDir dir;
  SqliteConnection c = open_raw(dir.file("t.db"));
  // The inner lambda copies i because it is called after the outer one has returned.
  auto text = [](int i) { return [i](const SqliteRow& r) { return outcome(r.text(i)); }; };
  auto optional_text = [](const SqliteRow& r) { return outcome(r.optional_text(0)); };
  auto boolean = [](const SqliteRow& r) { return outcome(r.boolean(0)); };
  auto int64 = [](const SqliteRow& r) { return outcome(r.int64(0)); };
  auto optional_int64 = [](const SqliteRow& r) { return outcome(r.optional_int64(0)); };
  // A count is an integer that may not be negative: 0 passes and -1 is reported as out of range.
  auto count = [](const SqliteRow& r) { return outcome(r.count(0)); };
  // The largest accepted value is 4294967295, which is 2 to the power 32 minus 1; one more is
  // refused instead of wrapping to 0.
  auto uint32 = [](const SqliteRow& r) { return outcome(r.uint32(0)); };
  // The reads go by the storage class SQLite reports and convert nothing: 3.0 and '3' are both
  // refused as int64, and 1.0 is refused as a boolean, while any non-zero integer such as -3
  // counts as true. NULL passes only through the optional reads. A wrong class is reported with
  // the column's name, a value out of range with its index alone. In X'61FF' the byte FF can never
  // occur in UTF-8, so the cast yields text that must be rejected.
  const ReadCase cases[] = {
      {"SELECT 'abc' AS v", text(0), "abc"},
      {"SELECT NULL AS v", text(0), "error: Invalid column type Null at index: 0, name: v"},
      {"SELECT 7 AS v", text(0), "error: Invalid column type Integer at index: 0, name: v"},
      {"SELECT 'a' AS v, X'00' AS blob_column", text(1), "error: Invalid column type Blob at index: 1, name: blob_column"},
      {"SELECT CAST(X'61FF' AS TEXT) AS v", text(0),
       "error: Conversion error from type Text at index: 0, invalid UTF-8 byte sequence"},
      {"SELECT 'a' AS v", text(1), "error: Invalid column index: 1"},
      {"SELECT 'a' AS v", text(-1), "error: Invalid column index: -1"},
      {"SELECT NULL AS v", optional_text, "<absent>"},
      {"SELECT 'x' AS v", optional_text, "x"},
      {"SELECT 2.5 AS v", optional_text, "error: Invalid column type Real at index: 0, name: v"},
      {"SELECT 0 AS v", boolean, "false"},
      {"SELECT -3 AS v", boolean, "true"},
      {"SELECT 1.0 AS v", boolean, "error: Invalid column type Real at index: 0, name: v"},
      {"SELECT NULL AS v", boolean, "error: Invalid column type Null at index: 0, name: v"},
      {"SELECT -9223372036854775808 AS v", int64, "-9223372036854775808"},
      {"SELECT 3.0 AS v", int64, "error: Invalid column type Real at index: 0, name: v"},
      {"SELECT '3' AS v", int64, "error: Invalid column type Text at index: 0, name: v"},
      {"SELECT NULL AS v", optional_int64, "<absent>"},
      {"SELECT 12 AS v", optional_int64, "12"},
      {"SELECT 'x' AS v", optional_int64, "error: Invalid column type Text at index: 0, name: v"},
      {"SELECT 0 AS v", count, "0"},
      {"SELECT -1 AS v", count, "error: Integer -1 out of range at index 0"},
      {"SELECT 4294967295 AS v", uint32, "4294967295"},
      {"SELECT 4294967296 AS v", uint32, "error: Integer 4294967296 out of range at index 0"},
      {"SELECT -1 AS v", uint32, "error: Integer -1 out of range at index 0"},
  };
  for (const ReadCase& read_case : cases) {
    // The callback always succeeds, because a failed read has already become text. The assertion
    // below can therefore fail only through the runner itself.
    auto value = query_single_row(c, read_case.select, {}, [&](const SqliteRow& row) -> DbResult<std::string> {
      return read_case.read(row);
    });
    ASSERT_TRUE(value.has_value()) << read_case.select;
    EXPECT_EQ(*value, read_case.expected) << read_case.select;
  }
}

struct RunnerCase {
  const char* sql;
  // Values are bound by position, the first one to ?1.
  SqlParams params;
  std::string expected;
};

// Covers the stages at which a query can fail: preparing the statement, matching the parameters,
// finding a row and stepping. The abs case compiles, but overflows when it is evaluated, since the
// smallest 64-bit integer has no positive counterpart.
TEST(QuerySingleRow, BindsStepsOnceAndReportsEachFailure) {
  TempDir dir;
  SqliteConnection c = open_raw(dir.file("t.db"));
  // Two rows share id 1, so the query for that id must give 'one' and ignore the second row
  // without an error.
  exec(c, "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'one'), (1, 'uno'), (2, 'two')");
  // A parameter used twice, as in ?1 || ?1, needs one value. With too many values the reported
  // number stops at the first surplus one: three values for one parameter give "Got 2, needed 1".
  // Too few are reported as passed.
  const RunnerCase cases[] = {
      {"SELECT name FROM t WHERE id = ?1 AND name = ?2", {2, "two"}, "two"},
      {"SELECT ?1 || ?1", {"ab"}, "abab"},
      {"SELECT name FROM t WHERE id = ?1 ORDER BY rowid", {1}, "one"},
      {"SELECT name FROM t WHERE id = ?1", {9}, "error: Query returned no rows"},
      {"SELECT name FROM t WHERE id = ?1", {1, 2, 3},
       "error: Wrong number of parameters passed to query. Got 2, needed 1"},
      {"SELECT name FROM t WHERE id = ?1 AND name = ?2", {1},
       "error: Wrong number of parameters passed to query. Got 1, needed 2"},
      {"SELECT 'x'", {1}, "error: Wrong number of parameters passed to query. Got 1, needed 0"},
      {"SELEC name FROM t", {}, "error: near \"SELEC\": syntax error in SELEC name FROM t at offset 0"},
      {"SELECT CAST(abs(-9223372036854775807 - 1) AS TEXT)", {}, "error: integer overflow"},
  };
  for (const RunnerCase& runner_case : cases) {
    auto value = query_single_row(c, runner_case.sql, runner_case.params, first_column_text);
    EXPECT_EQ(outcome(value), runner_case.expected) << runner_case.sql;
  }
  // Whether SQLite names an offset for a missing table depends on its version.
  auto missing = query_single_row(c, "SELECT name FROM missing_table", {}, first_column_text);
  ASSERT_FALSE(missing.has_value());
  // Compares the beginning alone, because the text after the table name may vary.
  EXPECT_TRUE(outcome(missing).starts_with("error: no such table: missing_table")) << outcome(missing);
}

// Turns the "no rows" failure into an empty optional and passes other failures on. Id 9 has no row
// and is absent, whereas id 2 has a row whose NULL name is still an error, so the two cases cannot
// be confused.
TEST(QueryOptionalRow, NoRowIsNoneAndEveryOtherFailureStays) {
  TempDir dir;
  SqliteConnection c = open_raw(dir.file("t.db"));
  exec(c, "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'one'), (2, NULL)");
  const RunnerCase cases[] = {
      {"SELECT name FROM t WHERE id = ?1", {1}, "one"},
      {"SELECT name FROM t WHERE id = ?1", {9}, "<absent>"},
      {"SELECT name FROM t WHERE id = ?1", {2}, "error: Invalid column type Null at index: 0, name: name"},
      {"SELECT name FROM t WHERE id = ?1", {}, "error: Wrong number of parameters passed to query. Got 0, needed 1"},
  };
  for (const RunnerCase& runner_case : cases) {
    auto value = query_optional_row(c, runner_case.sql, runner_case.params, first_column_text);
    EXPECT_EQ(outcome(value), runner_case.expected) << runner_case.sql;
  }
}

TEST(DbErrorText, SqliteFailuresWithoutAMessageShowTheirCode) {
  EXPECT_EQ(DbError::sqlite_failure(SQLITE_BUSY, "").display(), "Error code 5: database is locked");
  // An extended code carries its primary code in the low byte: 517 is 2 * 256 + 5. The number
  // shown is the extended one, while the description is that of code 5.
  EXPECT_EQ(DbError::sqlite_failure(SQLITE_BUSY_SNAPSHOT, "").display(), "Error code 517: database is locked");
  EXPECT_TRUE(DbError::sqlite_failure(SQLITE_BUSY_SNAPSHOT, "").is_busy_or_locked());
  // The check has to look at the primary code, since this extended code is 262, or 256 + 6, and 6
  // is SQLITE_LOCKED.
  EXPECT_TRUE(DbError::sqlite_failure(SQLITE_LOCKED_SHAREDCACHE, "x").is_busy_or_locked());
  EXPECT_FALSE(DbError::sqlite_failure(SQLITE_CONSTRAINT, "x").is_busy_or_locked());
  EXPECT_FALSE(DbError::no_rows().is_busy_or_locked());
  // db_failure puts the caller's prefix directly before the display text, so the prefix brings its
  // own colon and space.
  EXPECT_EQ(db_failure("DB_ERROR: Failed to count memories: ", DbError::no_rows()).error(),
            "DB_ERROR: Failed to count memories: Query returned no rows");
}

TEST(DbErrorText, StepFailuresCarryTheResultCodes) {
  TempDir dir;
  SqliteConnection c = open_raw(dir.file("t.db"));
  exec(c, "CREATE TABLE t (x TEXT NOT NULL)");
  // The empty optional is bound as NULL, so the statement compiles and fails on the constraint
  // when it is stepped.
  auto inserted = c.execute("INSERT INTO t VALUES (?1)", {std::nullopt});
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().kind, DbErrorKind::sqlite);
  EXPECT_EQ(inserted.error().primary_code, SQLITE_CONSTRAINT);
  // Both codes are kept: the primary one says that a constraint failed, the extended one which
  // kind.
  EXPECT_EQ(inserted.error().extended_code, SQLITE_CONSTRAINT_NOTNULL);
  // SQLite supplied a message here, so it is shown alone, without the "Error code" form used when
  // the message is empty.
  EXPECT_EQ(inserted.error().display(), "NOT NULL constraint failed: t.x");
}

}  // namespace
}  // namespace tessarune::test
