#pragma once
// One SQLite connection, closed when it goes out of scope. It is opened without
// SQLite's internal mutex, so its owner serialises every use of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "harness/db_error.h"
#include "harness/sql_value.h"
#include "harness/sqlite_statement.h"

struct sqlite3;

namespace tessarune {

// What is told of each write commit of a connection (see note_commits_with).
class CommitNotes {
 public:
  virtual ~CommitNotes() = default;
  // Right before the commit is made; answers its position.
  virtual std::uint64_t commit_begins() = 0;
  // Once the call into SQLite that made it (or failed to) has returned.
  virtual void commit_ended(std::uint64_t position) = 0;
};

// Where SQLite's commit hook counts a connection's commits and tells its notes.
struct ConnectionCommits {
  std::uint64_t count = 0;
  std::shared_ptr<CommitNotes> notes;
  std::vector<std::uint64_t> under_way;  // begun, not yet ended
};

class SqliteConnection {
 public:
  // Opens `path` (UTF-8 text) with the SQLite open flags `flags` and the default
  // file-system interface. A failure carries SQLite's message.
  static DbResult<SqliteConnection> open(const std::string& path, int flags);

  SqliteConnection(SqliteConnection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        commits_(std::move(other.commits_)),
        wal_commit_hook_(std::move(other.wal_commit_hook_)),
        kept_(std::move(other.kept_)),
        reuse_(other.reuse_),
        busy_timeout_(other.busy_timeout_) {}
  SqliteConnection& operator=(SqliteConnection&& other) noexcept;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection();

  sqlite3* handle() const { return db_; }

  // How long a statement waits for a lock another connection holds before it fails
  // busy, in all. The tries are close together at first (the other writer is
  // mostly this process's other connection, whose commits take well under a
  // millisecond), then a millisecond apart.
  DbResult<void> set_busy_timeout(int milliseconds);
  // The busy timeout set, in milliseconds (SQLite's "PRAGMA busy_timeout" knows only
  // its own handler's, and answers 0).
  int busy_timeout() const { return busy_timeout_; }

  // From now on prepare() keeps each statement it compiles (up to a bound) and hands
  // the same statement out again for the same text, reset and unbound, instead of
  // compiling it anew. A text whose kept statement is still in use compiles afresh.
  void reuse_statements() { reuse_ = true; }
  bool reuses_statements() const { return reuse_; }
  // From now on prepare() compiles every statement afresh again. The kept statements
  // are finalised, except those still in use, which wait for the connection's end.
  void stop_reusing_statements();

  // The file of the main database; empty for an in-memory or temporary one.
  std::string file_name() const;

  // Compiles one statement. A compile failure with SQLite's generic error code and
  // an offset of the token at fault is a SQL input failure naming the whole text.
  DbResult<SqliteStatement> prepare(std::string_view sql);

  // Runs every statement of a multi-statement text in order, skipping result rows.
  DbResult<void> execute_batch(std::string_view sql);

  // Compiles, binds and runs one statement; answers the number of rows it changed.
  DbResult<std::int64_t> execute(std::string_view sql, const SqlParams& params = {});

  // True while a transaction is open on the connection.
  bool in_transaction() const;

  std::int64_t last_insert_rowid() const;

  // How many write transactions the connection has committed so far (counted as each
  // commit begins, so one that then fails counts too): a caller that compares the
  // count before and after its work knows whether that work may have committed.
  std::uint64_t write_commits() const { return commits_ ? commits_->count : 0; }

  // From now on `notes` is told of every write commit of the connection: right before
  // it is made, the moment from which another connection may read it, and as soon as
  // the call into SQLite that made it returns (a step, a reset or a finalisation).
  void note_commits_with(std::shared_ptr<CommitNotes> notes);

  // From now on `hook` is called after every write commit of the connection, with the
  // number of pages in the write-ahead log, and the connection no longer checkpoints
  // the log by itself at a commit (SQLite's automatic checkpoint is that same hook):
  // whoever sets it takes the checkpoints over.
  void on_wal_commit(std::function<void(int pages)> hook);

 private:
  explicit SqliteConnection(sqlite3* db);
  // Compiles the first statement of `sql`; `tail` receives the rest of the text.
  DbResult<SqliteStatement> prepare_first(std::string_view sql, std::string_view& tail, unsigned flags = 0);

  struct KeptStatement {
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
  };
  // How many statements a connection keeps for reuse.
  static constexpr std::size_t kMaxKeptStatements = 64;

  void finalize_kept();
  void close();

  sqlite3* db_ = nullptr;
  // Where SQLite's commit hook counts; on the heap, so that it stays put when the
  // connection is moved.
  std::unique_ptr<ConnectionCommits> commits_;
  // The hook of on_wal_commit, on the heap for the same reason.
  std::unique_ptr<std::function<void(int)>> wal_commit_hook_;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Node-based, so the in-use flags stay where the statements point to them.
  std::unordered_map<std::string, KeptStatement, TextHash, std::equal_to<>> kept_;
  bool reuse_ = false;
  int busy_timeout_ = 0;
};

// Keeps the connection's statements for reuse while it lives: a run of many similar
// rows compiles each statement once. A connection that was not reusing statements
// before drops the kept ones when the scope ends.
class ScopedStatementReuse {
 public:
  explicit ScopedStatementReuse(SqliteConnection& connection)
      : connection_(connection), was_reusing_(connection.reuses_statements()) {
    connection.reuse_statements();
  }
  ~ScopedStatementReuse() {
    if (!was_reusing_) connection_.stop_reusing_statements();
  }
  ScopedStatementReuse(const ScopedStatementReuse&) = delete;
  ScopedStatementReuse& operator=(const ScopedStatementReuse&) = delete;

 private:
  SqliteConnection& connection_;
  bool was_reusing_;
};

}  // namespace tessarune
