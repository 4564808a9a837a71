#include "harness/db_open.h"

#include <sqlite3.h>

#include <string>
#include <system_error>

#include "harness/events/journal_append_group.h"
#include "harness/migrations.h"
#include "harness/wal_checkpointer.h"
#include "platform/private_files.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Read-write, create, URI file names, no internal mutex (0x8046): the owner's
// mutex serialises every use of the connection.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

Failure open_failure(const std::string& path_text, const std::string& cause) {
  return fail("DB_INIT_ERROR", "Failed to open SQLite database at '" + to_utf8_lossy(path_text) + "': " + cause);
}

// Opens and migrates one connection to the file.
Result<SqliteConnection> open_connection(const std::filesystem::path& path) {
  const std::string& path_text = path.native();
  // A path with a NUL names no file: no folder is made for it.
  if (auto nul = path_text.find('\0'); nul != std::string::npos) {
    return open_failure(path_text, "path contains a NUL character at byte " + std::to_string(nul));
  }
  if (path.has_parent_path()) {
    // A folder that cannot be created shows up as the open failure below.
    (void)create_private_directories(path.parent_path());
  }
  if (!is_valid_utf8(path_text)) return open_failure(path_text, "path is not valid UTF-8 text");
  // A new database is the user's alone; its journal files take its permissions.
  if (!path_text.empty() && path_text != ":memory:" && !path_text.starts_with("file:")) create_private_file(path);

  auto connection = SqliteConnection::open(path_text, kOpenFlags);
  if (!connection) return open_failure(path_text, connection.error().display());
  if (auto set = connection->set_busy_timeout(kBusyTimeoutMilliseconds); !set) {
    return fail("DB_INIT_ERROR", "Failed to set busy timeout: " + set.error().display());
  }
  if (auto migrated = run_migrations(*connection); !migrated) {
    return fail("MIGRATION_ERROR", "Failed to run harness schema migrations: " + migrated.error().display());
  }
  // On every failure above the connection closes as it goes out of scope.
  return std::move(*connection);
}

// Commits are made durable in batches by the file's flusher, which syncs the
// write-ahead log before any reply reports them. Should the setting not take, every
// commit syncs as before: slower, never less safe.
void commit_without_syncing(SqliteConnection& connection) {
  (void)connection.execute_batch("PRAGMA synchronous = NORMAL");
}

// A further connection to a file that is open and migrated already: it is neither
// created nor changed here, writes nothing (query_only), so it never waits for a
// write, and reuses its compiled statements.
Result<SharedSqliteConnection> open_reader(const std::filesystem::path& path) {
  const std::string& path_text = path.native();
  auto connection = SqliteConnection::open(path_text, kOpenFlags & ~SQLITE_OPEN_CREATE);
  if (!connection) return open_failure(path_text, connection.error().display());
  if (auto set = connection->set_busy_timeout(kBusyTimeoutMilliseconds); !set) {
    return fail("DB_INIT_ERROR", "Failed to set busy timeout: " + set.error().display());
  }
  if (auto read_only = connection->execute_batch("PRAGMA query_only = 1"); !read_only) {
    return open_failure(path_text, read_only.error().display());
  }
  connection->reuse_statements();
  return std::make_shared<PoisonableMutex<SqliteConnection>>(std::move(*connection));
}

}  // namespace

Result<HarnessDb> open_harness_db(const std::filesystem::path& path) {
  SqliteConnection connection = TRY(open_connection(path));
  commit_without_syncing(connection);
  const std::string file = connection.file_name();
  auto commits = std::make_shared<HarnessCommits>(std::make_shared<CommitFlusher>(file));
  connection.note_commits_with(commits);
  // Without a reader every read runs on the connection itself, as it would anyway.
  Result<SharedSqliteConnection> reader = file.empty() ? fail("no file") : open_reader(file);
  // Without a checkpointer the connection checkpoints at its commits, as SQLite does.
  Result<std::shared_ptr<WalCheckpointer>> checkpointer =
      file.empty() ? fail("no file") : WalCheckpointer::start(file);
  if (checkpointer) WalCheckpointer::take_over(connection, *checkpointer);
  return HarnessDb{
      .path = path,
      .connection = std::make_shared<PoisonableMutex<SqliteConnection>>(std::move(connection)),
      .journal_degraded = std::make_shared<std::atomic<bool>>(false),
      .commits = std::move(commits),
      .journal_appends = std::make_shared<JournalAppendGroup>(),
      .reader = reader ? std::move(*reader) : nullptr,
      .checkpointer = checkpointer ? std::move(*checkpointer) : nullptr,
  };
}

Result<SharedSqliteConnection> open_operations_db(const std::filesystem::path& path) {
  SqliteConnection connection = TRY(open_connection(path));
  commit_without_syncing(connection);
  // The store runs the same few statements for every operation.
  connection.reuse_statements();
  return std::make_shared<PoisonableMutex<SqliteConnection>>(std::move(connection));
}

Result<SharedSqliteConnection> open_operations_reader(const std::filesystem::path& path) { return open_reader(path); }

}  // namespace tessarune
