/*
 * Owns a compiled statement through binding, stepping and release. A null in_use_ marks a
 * statement to finalise; otherwise the flag belongs to the connection, and clearing it hands the
 * statement back. Calls that can finish a commit are followed by commits_ended, so the
 * connection's notes learn of it.
 */
#include "harness/sqlite_statement.h"

#include <sqlite3.h>

#include <variant>

namespace tessarune {

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // Lets the current statement go before taking the other, or it would leak or stay marked in
    // use. The self-assignment test keeps this from dropping the very statement being assigned.
    release();
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
    in_use_ = std::exchange(other.in_use_, nullptr);
    commits_ = other.commits_;
  }
  return *this;
}

SqliteStatement::~SqliteStatement() { release(); }

void SqliteStatement::release() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  // The flag is cleared last, once the statement is reset and unbound and so ready for its next
  // user.
  if (in_use_ != nullptr) {
    sqlite3_clear_bindings(statement_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(statement_);
  }
  commits_ended();
  statement_ = nullptr;
  in_use_ = nullptr;
}

int SqliteStatement::parameter_count() const { return sqlite3_bind_parameter_count(statement_); }

namespace {

int bind_value(sqlite3_stmt* statement, int position, const SqlValue& value) {
  return std::visit(
      [&](const auto& v) -> int {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return sqlite3_bind_null(statement, position);
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return sqlite3_bind_int64(statement, position, v);
        } else if constexpr (std::is_same_v<V, double>) {
          return sqlite3_bind_double(statement, position, v);
        } else {
          // SQLITE_TRANSIENT makes SQLite copy the bytes, so the parameter list need not outlive
          // the bind.
          return sqlite3_bind_text64(statement, position, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
      },
      value.storage());
}

}  // namespace

DbResult<void> SqliteStatement::bind(const SqlParams& params) {
  const int needed = parameter_count();
  std::size_t bound = 0;
  for (const SqlValue& value : params) {
    if (bound == static_cast<std::size_t>(needed)) break;
    int rc = bind_value(statement_, static_cast<int>(bound) + 1, value);
    if (rc != SQLITE_OK) return DbFailure(DbError::from_connection(db_, rc));
    ++bound;
  }
  if (params.size() < static_cast<std::size_t>(needed)) {
    return DbFailure(DbError::parameter_count_failure(static_cast<std::int64_t>(params.size()), needed));
  }
  if (params.size() > static_cast<std::size_t>(needed)) {
    // With 2 positions and 5 values, two are bound and the failure reports 3 against 2.
    return DbFailure(DbError::parameter_count_failure(needed + 1, needed));
  }
  return {};
}

DbResult<bool> SqliteStatement::step() {
  int rc = sqlite3_step(statement_);
  // Comes before the result code is examined, so a failed step also ends the commits it began.
  commits_ended();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return DbFailure(DbError::from_connection(db_, rc));
}

DbResult<void> SqliteStatement::run_to_completion() {
  while (TRY_DB(step())) {
  }
  return {};
}

void SqliteStatement::reset() {
  sqlite3_reset(statement_);
  commits_ended();
}

}  // namespace tessarune
