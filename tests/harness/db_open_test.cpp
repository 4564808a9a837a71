// Opening the database file twice: folders, connection settings and the failure texts.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/sqlite_transaction.h"
#include "harness_test_support.h"

namespace tessarune::test {
namespace {

// Opens database files with open_harness_db and open_operations_db and compares the resulting
// settings or the whole error text. Failures fall into two stages: a path that cannot be opened
// gives DB_INIT_ERROR, while a file that opens but cannot be migrated gives MIGRATION_ERROR. Both
// openers run the migrations, so either may come first or succeed after the other has failed.
TEST(DbOpen, BothOpenersCreateTheFolderAndShareOneCurrentFile) {
  TempDir dir;
  const auto path = dir.path() / "missing" / "tessarune" / "harness.db";
  auto harness = open_harness_db(path);
  ASSERT_TRUE(harness.has_value()) << harness.error();
  auto operations = open_operations_db(path);
  ASSERT_TRUE(operations.has_value()) << operations.error();

  EXPECT_EQ(harness->path, path);
  EXPECT_FALSE(harness->journal_degraded->load());
  // The openers must not hand out the same connection, since each is meant to have a lock and
  // settings of its own.
  EXPECT_NE(harness->connection, *operations);

  // Each connection has WAL, foreign keys and the 2-second busy timeout.
  for (const SharedSqliteConnection& shared : {harness->connection, *operations}) {
    // The four values are joined into one string so that a single comparison covers them. Foreign
    // keys and the busy timeout belong to a connection, not to the file, so both connections are
    // asked.
    auto settings = with_harness_connection(shared, [](SqliteConnection& c) -> Result<std::string> {
      return *query_text(c, "PRAGMA journal_mode") + " " + std::to_string(query_int(c, "PRAGMA foreign_keys")) + " " +
             std::to_string(c.busy_timeout()) + " " +
             std::to_string(query_int(c, "SELECT COUNT(*) FROM schema_meta"));
    });
    EXPECT_EQ(settings, Result<std::string>("wal 1 2000 14"));
  }
}

TEST(DbOpen, AFolderThatCannotBeMadeFailsAtTheOpening) {
  TempDir dir;
  std::ofstream(dir.file("plain-file")) << "x";
  // A regular file stands where a parent folder would be needed, so the folder cannot be made
  // whatever the user's permissions. The expected text is SQLite's own message for the open that
  // follows.
  const auto path = dir.file("plain-file") / "sub" / "harness.db";
  const std::string expected =
      "DB_INIT_ERROR: Failed to open SQLite database at '" + path.string() + "': unable to open database file";
  auto opened = open_harness_db(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), expected);
}

TEST(DbOpen, APathThatIsNoTextFailsAtTheOpening) {
  TempDir dir;
  std::string with_nul = dir.file("harness").string();
  // The NUL is added as a character because appending it within a C string literal would stop at
  // it.
  with_nul.push_back('\0');
  with_nul += ".db";
  auto opened = open_harness_db(std::filesystem::path(with_nul));
  ASSERT_FALSE(opened.has_value());
  // The position counts bytes from zero, so it equals the length before the NUL: 14 for
  // "/tmp/d/harness".
  EXPECT_EQ(opened.error(), "DB_INIT_ERROR: Failed to open SQLite database at '" + with_nul +
                                "': path contains a NUL character at byte " +
                                std::to_string(dir.file("harness").string().size()));

  // The byte 0xFF occurs in no valid UTF-8 text. The message shows the replacement character
  // U+FFFD, the bytes EF BF BD, in its place.
  const std::string invalid = dir.file("harness-\xff.db").string();
  auto not_utf8 = open_operations_db(std::filesystem::path(invalid));
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error(), "DB_INIT_ERROR: Failed to open SQLite database at '" + dir.file("harness-").string() +
                                  "\xEF\xBF\xBD.db': path is not valid UTF-8 text");
}

TEST(DbOpen, AFileThatIsNotADatabaseFailsAtTheMigrations) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  {
    std::ofstream out(path, std::ios::binary);
    // The content must not be empty, because SQLite takes an empty file for a new database. SQLite
    // reads the header only when first needed, which is why the opening succeeds and the
    // migrations fail.
    for (int i = 0; i < 256; ++i) out << "this is not a database file ";
  }
  const std::string expected = "MIGRATION_ERROR: Failed to run harness schema migrations: file is not a database";
  auto harness = open_harness_db(path);
  ASSERT_FALSE(harness.has_value());
  EXPECT_EQ(harness.error(), expected);
  // The second opener is tried all the same and meets the same file.
  auto operations = open_operations_db(path);
  ASSERT_FALSE(operations.has_value());
  EXPECT_EQ(operations.error(), expected);
}

TEST(DbOpen, AMigrationThatWaitsTooLongForTheWriteLockFails) {
  TempDir dir;
  const auto path = dir.file("harness.db");
  { SqliteConnection c = open_at_version(path, 13); }
  SqliteConnection other = open_raw(path);
  auto held = SqliteTransaction::begin_immediate(other);
  ASSERT_TRUE(held.has_value());

  auto harness = open_harness_db(path);
  ASSERT_FALSE(harness.has_value());
  EXPECT_EQ(harness.error(), "MIGRATION_ERROR: Failed to run harness schema migrations: database is locked");

  // Once the lock is gone the second opener succeeds and brings the file up to date.
  held->rollback();
  auto operations = open_operations_db(path);
  ASSERT_TRUE(operations.has_value()) << operations.error();
  // Read through the connection that held the lock, this shows that version 14 was committed to
  // the file and that no version was recorded twice.
  EXPECT_EQ(recorded_versions(other), versions_from_to(1, 14));
}

}  // namespace
}  // namespace tessarune::test
