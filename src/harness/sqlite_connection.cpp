#include "harness/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

namespace tessarune {
namespace {

// SQLite's commit hook: runs right before a write transaction commits; 0 lets it.
int count_commit(void* context) {
  ConnectionCommits& commits = *static_cast<ConnectionCommits*>(context);
  ++commits.count;
  if (commits.notes) commits.under_way.push_back(commits.notes->commit_begins());
  return 0;
}

// SQLite's write-ahead log hook: runs after each commit; SQLITE_OK whatever it does.
int call_wal_commit_hook(void* hook, sqlite3*, const char*, int pages) {
  (*static_cast<std::function<void(int)>*>(hook))(pages);
  return SQLITE_OK;
}

// The busy waits in microseconds: 50, then 100 each for about 10 milliseconds, then
// 1,000 each. SQLite's own busy timeout sleeps a millisecond or more from the first
// try, while the writer in the way is mostly the file's other connection in this
// process (the harness's journal append, the operations store's commit), done
// within a fraction of that; a lock held for longer is tried for less often.
constexpr std::int64_t kFrequentBusyTries = 100;
std::int64_t busy_wait_micros(std::int64_t tries) {
  if (tries == 0) return 50;
  return tries < kFrequentBusyTries ? 100 : 1000;
}
// All waits before try number `tries`.
std::int64_t busy_waited_micros(std::int64_t tries) {
  if (tries == 0) return 0;
  if (tries <= kFrequentBusyTries) return 50 + (tries - 1) * 100;
  return busy_waited_micros(kFrequentBusyTries) + (tries - kFrequentBusyTries) * 1000;
}

// SQLite's busy handler: 1 to try again after a wait, 0 to give up once the waits
// add up to the connection's timeout (its milliseconds are the value of `timeout`
// itself, so nothing moves with the connection), the last wait cut short to end
// there. It sleeps through the file-system layer, as SQLite's own handler does.
int wait_while_busy(void* timeout, int tries) {
  const std::int64_t limit = std::int64_t{1000} * reinterpret_cast<std::intptr_t>(timeout);
  const std::int64_t waited = busy_waited_micros(tries);
  if (waited >= limit) return 0;
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return 0;
  vfs->xSleep(vfs, static_cast<int>(std::min(busy_wait_micros(tries), limit - waited)));
  return 1;
}

}  // namespace

void end_commits_under_way(ConnectionCommits& commits) {
  if (commits.under_way.empty()) return;
  for (const std::uint64_t position : commits.under_way) commits.notes->commit_ended(position);
  commits.under_way.clear();
}

SqliteConnection::SqliteConnection(sqlite3* db) : db_(db), commits_(std::make_unique<ConnectionCommits>()) {
  sqlite3_commit_hook(db_, count_commit, commits_.get());
}

void SqliteConnection::note_commits_with(std::shared_ptr<CommitNotes> notes) {
  if (commits_) commits_->notes = std::move(notes);
}

void SqliteConnection::on_wal_commit(std::function<void(int pages)> hook) {
  if (db_ == nullptr) return;
  wal_commit_hook_ = std::make_unique<std::function<void(int)>>(std::move(hook));
  sqlite3_wal_hook(db_, call_wal_commit_hook, wal_commit_hook_.get());
}

DbResult<SqliteConnection> SqliteConnection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError error = DbError::from_connection(db, rc);
    sqlite3_close(db);
    return DbFailure(std::move(error));
  }
  return SqliteConnection(db);
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
  if (this != &other) {
    finalize_kept();
    close();
    db_ = std::exchange(other.db_, nullptr);
    commits_ = std::move(other.commits_);
    wal_commit_hook_ = std::move(other.wal_commit_hook_);
    kept_ = std::move(other.kept_);
    reuse_ = other.reuse_;
    busy_timeout_ = other.busy_timeout_;
  }
  return *this;
}

SqliteConnection::~SqliteConnection() {
  finalize_kept();
  close();
}

void SqliteConnection::close() {
  if (db_ == nullptr) return;
  // A statement still alive elsewhere keeps the connection open until it is finalised;
  // its commits must not count into a counter that is gone by then.
  sqlite3_commit_hook(db_, nullptr, nullptr);
  sqlite3_wal_hook(db_, nullptr, nullptr);
  sqlite3_close_v2(db_);
  if (commits_) end_commits_under_way(*commits_);
  db_ = nullptr;
}

void SqliteConnection::finalize_kept() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.statement);
  kept_.clear();
}

void SqliteConnection::stop_reusing_statements() {
  reuse_ = false;
  std::erase_if(kept_, [](auto& entry) {
    if (entry.second.in_use) return false;
    sqlite3_finalize(entry.second.statement);
    return true;
  });
}

std::string SqliteConnection::file_name() const {
  const char* name = db_ != nullptr ? sqlite3_db_filename(db_, "main") : nullptr;
  return name != nullptr ? std::string(name) : std::string();
}

DbResult<void> SqliteConnection::set_busy_timeout(int milliseconds) {
  int rc = milliseconds > 0
               ? sqlite3_busy_handler(db_, wait_while_busy, reinterpret_cast<void*>(std::intptr_t{milliseconds}))
               : sqlite3_busy_timeout(db_, 0);
  if (rc != SQLITE_OK) return DbFailure(DbError::from_connection(db_, rc));
  busy_timeout_ = std::max(milliseconds, 0);
  return {};
}

DbResult<SqliteStatement> SqliteConnection::prepare_first(std::string_view sql, std::string_view& tail,
                                                          unsigned flags) {
  sqlite3_stmt* statement = nullptr;
  const char* rest = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &statement, &rest);
  if (rc != SQLITE_OK) {
    DbError error = DbError::from_connection(db_, rc);
    int offset = sqlite3_error_offset(db_);
    if (error.primary_code == SQLITE_ERROR && offset >= 0) {
      error = DbError::sql_input_failure(error.extended_code, std::move(error.message), std::string(sql), offset);
    }
    return DbFailure(std::move(error));
  }
  tail = rest != nullptr ? sql.substr(static_cast<std::size_t>(rest - sql.data())) : std::string_view();
  return SqliteStatement(db_, statement, commits_.get());
}

DbResult<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
  std::string_view tail;
  if (!reuse_) return prepare_first(sql, tail);
  auto found = kept_.find(sql);
  if (found != kept_.end()) {
    if (found->second.in_use) return prepare_first(sql, tail);
    found->second.in_use = true;
    return SqliteStatement(db_, found->second.statement, &found->second.in_use, commits_.get());
  }
  SqliteStatement statement = TRY_DB(prepare_first(sql, tail, SQLITE_PREPARE_PERSISTENT));
  // Only a text that is one whole statement is kept; the bound keeps memory in check.
  if (statement.is_empty() || !tail.empty() || kept_.size() >= kMaxKeptStatements) return statement;
  KeptStatement& kept = kept_[std::string(sql)];
  kept.statement = statement.take();
  kept.in_use = true;
  return SqliteStatement(db_, kept.statement, &kept.in_use, commits_.get());
}

DbResult<void> SqliteConnection::execute_batch(std::string_view sql) {
  std::string_view rest = sql;
  while (!rest.empty()) {
    std::string_view tail;
    SqliteStatement statement = TRY_DB(prepare_first(rest, tail));
    // White space, comments and lone semicolons compile to no statement.
    if (!statement.is_empty()) TRY_DB_STATUS(statement.run_to_completion());
    if (tail.size() >= rest.size()) break;
    rest = tail;
  }
  return {};
}

DbResult<std::int64_t> SqliteConnection::execute(std::string_view sql, const SqlParams& params) {
  SqliteStatement statement = TRY_DB(prepare(sql));
  TRY_DB_STATUS(statement.bind(params));
  TRY_DB_STATUS(statement.run_to_completion());
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

bool SqliteConnection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::int64_t SqliteConnection::last_insert_rowid() const {
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

}  // namespace tessarune
