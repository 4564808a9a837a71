#pragma once
// One compiled statement, finalised when it goes out of scope. A statement that its
// connection keeps for reuse (see SqliteConnection::reuse_statements) is instead
// reset, its bindings cleared and handed back to the connection.

#include <cstdint>
#include <utility>

#include "harness/db_error.h"
#include "harness/sql_value.h"
#include "harness/sqlite_row.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tessarune {

// The commits of the statement's connection, when it notes them with a flusher (see
// SqliteConnection::note_commits_with): a commit begun while the statement stepped,
// was reset or finalised has ended once that call returns.
struct ConnectionCommits;
void end_commits_under_way(ConnectionCommits& commits);

class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement, ConnectionCommits* commits = nullptr)
      : db_(db), statement_(statement), commits_(commits) {}
  // A statement the connection keeps: `in_use` is its connection's flag, cleared when
  // this object lets the statement go.
  SqliteStatement(sqlite3* db, sqlite3_stmt* statement, bool* in_use, ConnectionCommits* commits = nullptr)
      : db_(db), statement_(statement), in_use_(in_use), commits_(commits) {}
  SqliteStatement(SqliteStatement&& other) noexcept
      : db_(other.db_),
        statement_(std::exchange(other.statement_, nullptr)),
        in_use_(std::exchange(other.in_use_, nullptr)),
        commits_(other.commits_) {}
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // True when the text held no statement (only white space or comments).
  bool is_empty() const { return statement_ == nullptr; }

  // The number of positions the statement names.
  int parameter_count() const;

  // Binds the list to positions 1, 2, ... in order, stopping after the last position;
  // a failing bind ends the call. A list longer or shorter than the statement's
  // positions then fails with the parameter-count failure ("Got" is the list's
  // length when shorter, positions + 1 when longer).
  DbResult<void> bind(const SqlParams& params);

  // Steps once: true when a row is ready (read it with row()), false when done.
  DbResult<bool> step();

  // Steps until done, skipping any rows.
  DbResult<void> run_to_completion();

  // The current row; valid after step() returned true and until the next step.
  SqliteRow row() const { return SqliteRow(statement_); }

  // Clears the statement's progress; its failure is ignored.
  void reset();

  // Gives up ownership: answers the compiled statement, which the caller finalises.
  sqlite3_stmt* take() {
    in_use_ = nullptr;
    return std::exchange(statement_, nullptr);
  }

 private:
  // Finalises an own statement; resets and returns a kept one.
  void release();

  // Ends the commits begun by the call into SQLite that just returned.
  void commits_ended() const {
    if (commits_ != nullptr) end_commits_under_way(*commits_);
  }

  sqlite3* db_;
  sqlite3_stmt* statement_;
  bool* in_use_ = nullptr;
  ConnectionCommits* commits_ = nullptr;
};

}  // namespace tessarune
