/*
 * Each operation passes through write(), which runs one transaction on the shared connection and
 * returns that commit's number in a growing count. The flusher thread copies the count, syncs the
 * WAL and publishes the copy as flushed_, waking callers whose number has been reached. Positions
 * therefore tie the two sides together: run_operation waits on the number of the commit a reply
 * depends on and skips the wait elsewhere. Locks are taken in the order device_workspace_,
 * connection_, flush_mutex_, and new code must keep it. Callers must have returned from
 * run_operation before the object is destroyed.
 */
#pragma once
// The floor that durable operations are measured against: a bare SQLite program that
// does the least durable work one operation needs, on the same tables of a migrated
// harness.db. One connection (WAL, synchronous=NORMAL, statements compiled once), the
// same five commits per operation (create with its request key, queued, running,
// finished, purge) and one flusher thread that syncs the WAL for every commit made so
// far; each reply (accepted, running, terminal) waits until its commit is flushed.
// Like a get_device_info, which claims the device's workspace exclusively, one
// operation at a time runs between running and finished; everything else overlaps.

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/db_open.h"

namespace tessarune::bench {

class BareDurableOperations {
 public:
  explicit BareDurableOperations(const std::filesystem::path& file) {
    // The schema comes from the project's own migrations; the work below is bare.
    if (!open_operations_db(file)) throw std::runtime_error("cannot create " + file.string());
    // Opened without SQLITE_OPEN_CREATE, so the file must already exist. NOMUTEX turns off
    // SQLite's own locking, which is why statements run under connection_ once threads share this
    // object.
    check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
    // In WAL mode with synchronous=NORMAL a COMMIT does not sync the WAL. Durability comes from
    // the flusher's fdatasync instead.
    exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    sqlite3_busy_timeout(db_, 2000);
    insert_operation_ = prepare(
        "INSERT INTO operations (operation_id, request_id, device_id, action, protocol_version, authority, state, "
        "side_effect_state, created_at, updated_at, request_fingerprint) "
        "VALUES (?1, ?2, 'device-1', 'get_device_info', 1, 'desktop', 'created', 'none', ?3, ?3, ?4)");
    // Uses the same parameter numbers as insert_operation_, so both statements take the same
    // bindings.
    insert_key_ = prepare(
        "INSERT INTO operation_request_keys (device_id, request_id, operation_id, request_fingerprint, created_at) "
        "VALUES ('device-1', ?2, ?1, ?4, ?3)");
    // The state = ?5 condition makes a move from an unexpected state change no row, which step()
    // does not report as an error. COALESCE keeps the first started_at, and a null ?4 leaves it
    // untouched.
    move_ = prepare(
        "UPDATE operations SET state = ?2, updated_at = ?3, started_at = COALESCE(started_at, ?4) "
        "WHERE operation_id = ?1 AND state = ?5");
    finish_ = prepare(
        "UPDATE operations SET state = 'completed', side_effect_state = 'none', completed_at = ?2, "
        "result_snapshot_json = ?3, error_json = NULL, updated_at = ?2 WHERE operation_id = ?1 AND state NOT IN "
        "('completed', 'failed', 'denied', 'cancelled', 'approval_expired', 'interrupted')");
    purge_aged_ = prepare(
        "DELETE FROM operations WHERE updated_at < ?1 AND state IN ('completed', 'failed', 'denied', 'cancelled', "
        "'approval_expired', 'interrupted') AND completed_at IS NOT NULL AND completed_at < ?1");
    count_terminal_ = prepare(
        "SELECT COUNT(*) FROM operations WHERE device_id = 'device-1' AND state IN ('completed', 'failed', "
        "'denied', 'cancelled', 'approval_expired', 'interrupted')");
    // The unary plus keeps SQLite from using an index for those two terms. Rows go oldest first,
    // with completed_at and then created_at breaking ties.
    purge_surplus_ = prepare(
        "DELETE FROM operations WHERE operation_id IN (SELECT operation_id FROM operations WHERE "
        "+device_id = 'device-1' AND +state IN ('completed', 'failed', 'denied', 'cancelled', 'approval_expired', "
        "'interrupted') ORDER BY updated_at ASC, completed_at ASC, created_at ASC LIMIT ?1)");
    // Takes the write lock at the start, so a transaction cannot fail halfway when it turns from
    // reading to writing.
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
    // Opening does not create the file, so this comes after the connection has switched to WAL and
    // compiled its statements.
    wal_ = ::open((file.string() + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    if (wal_ < 0) throw std::runtime_error("no WAL file");
    // Started last, because the loop uses wal_ as soon as there is a commit to flush.
    flusher_ = std::thread([this] { flush_loop(); });
  }
  ~BareDurableOperations() {
    {
      // Set under the mutex so the flusher cannot miss the stop between testing its condition and
      // going to sleep.
      std::lock_guard lock(flush_mutex_);
      stopping_ = true;
    }
    flush_wanted_.notify_all();
    // Joined before wal_ is closed, as the thread may still be syncing through it.
    flusher_.join();
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (sqlite3_stmt* statement : {insert_operation_, insert_key_, move_, finish_, purge_aged_, count_terminal_,
                                    purge_surplus_, begin_, commit_})
      sqlite3_finalize(statement);
    sqlite3_close(db_);
    ::close(wal_);
  }
  BareDurableOperations(const BareDurableOperations&) = delete;
  BareDurableOperations& operator=(const BareDurableOperations&) = delete;

  // One operation from its dispatch to its terminal reply.
  void run_operation(const std::string& id) {
    // A counter, not the real time: each call gets its own higher value, the first being
    // 1,000,000,000,001, so updated_at follows the order in which operations started.
    const std::int64_t now = ++clock_;
    const std::string request_id = "req-" + id;
    const std::string fingerprint(64, 'a');

    // The operation and its request key share one transaction, so both rows exist or neither does.
    wait_flushed(write([&] {
      bind_texts(insert_operation_, {id, request_id});
      sqlite3_bind_int64(insert_operation_, 3, now);
      bind_text(insert_operation_, 4, fingerprint);
      step(insert_operation_);
      bind_texts(insert_key_, {id, request_id});
      sqlite3_bind_int64(insert_key_, 3, now);
      bind_text(insert_key_, 4, fingerprint);
      step(insert_key_);
    }));  // accepted
    // No wait here: a later sync of the WAL also covers this commit.
    write([&] { move(id, "queued", "created", now, false); });

    std::uint64_t finished = 0;
    {
      // Held over the two commits but released before the wait for the flush, so other operations
      // can commit meanwhile and share one sync.
      std::lock_guard exclusive(device_workspace_);
      std::uint64_t running = write([&] { move(id, "running", "queued", now, true); });
      finished = write([&] {
        bind_text(finish_, 1, id);
        sqlite3_bind_int64(finish_, 2, now);
        bind_text(finish_, 3, R"({"ok":true,"result":{"name":"bench"}})");
        step(finish_);
      });
      (void)running;  // its reply rides on the flush that covers the finish
    }
    // Positions only grow, so reaching this one means the queued and running commits are flushed
    // too.
    wait_flushed(finished);  // running, then terminal

    write([&] {
      // The first operation's cutoff is 999,395,200,001. As the clock moves by one per operation,
      // rows written by this object stay far above the cutoff in a run of ordinary length.
      sqlite3_bind_int64(purge_aged_, 1, now - 604'800'000);
      step(purge_aged_);
      // Stepped by hand because the count must be read before the reset, which step() does at
      // once.
      sqlite3_step(count_terminal_);
      const std::int64_t terminal = sqlite3_column_int64(count_terminal_, 0);
      sqlite3_reset(count_terminal_);
      // With 1003 terminal rows, 3 is bound and the three oldest are deleted. Counting and
      // deleting in one transaction keeps the number valid.
      if (terminal > kKeptPerDevice) {
        sqlite3_bind_int64(purge_surplus_, 1, terminal - kKeptPerDevice);
        step(purge_surplus_);
      }
    });
  }

 private:
  static constexpr std::int64_t kKeptPerDevice = 1000;

  static void check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errstr(rc));
  }
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
    return statement;
  }
  static void bind_text(sqlite3_stmt* statement, int position, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so temporaries such as those
    // made from move()'s state names may be passed.
    sqlite3_bind_text(statement, position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  static void bind_texts(sqlite3_stmt* statement, std::initializer_list<std::string> texts) {
    int position = 1;
    for (const std::string& text : texts) bind_text(statement, position++, text);
  }
  static void step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    // Reset comes before the check so that the statement can be used again even when the check
    // throws. Bindings survive a reset.
    sqlite3_reset(statement);
    check(rc);
  }
  void move(const std::string& id, const char* to, const char* from, std::int64_t now, bool starts) {
    bind_text(move_, 1, id);
    bind_text(move_, 2, to);
    sqlite3_bind_int64(move_, 3, now);
    if (starts) {
      sqlite3_bind_int64(move_, 4, now);
    } else {
      // Bound explicitly, since the value from an earlier start would otherwise still be in place.
      sqlite3_bind_null(move_, 4);
    }
    bind_text(move_, 5, from);
    step(move_);
  }

  // One write transaction under the connection's lock; answers its commit's position.
  template <class Work>
  std::uint64_t write(Work&& work) {
    std::lock_guard lock(connection_);
    step(begin_);
    work();
    step(commit_);
    std::lock_guard flush_lock(flush_mutex_);
    // Counted after COMMIT and still under connection_, so numbers follow commit order and the
    // flusher never counts a commit that is not yet in the WAL.
    ++committed_;
    flush_wanted_.notify_one();
    return committed_;
  }

  void wait_flushed(std::uint64_t position) {
    std::unique_lock lock(flush_mutex_);
    flushed_changed_.wait(lock, [&] { return flushed_ >= position; });
  }

  void flush_loop() {
    std::unique_lock lock(flush_mutex_);
    for (;;) {
      // With committed_ at 5 and flushed_ at 2, one sync covers commits 3 to 5. If commit 6
      // arrives during it, flushed_ becomes 5 and the next turn starts without sleeping.
      flush_wanted_.wait(lock, [&] { return stopping_ || committed_ > flushed_; });
      if (stopping_) return;
      const std::uint64_t target = committed_;
      // Writers need this mutex to finish write(), so it is released during the slow sync.
      lock.unlock();
      // An exception leaving a thread's function ends the process, so a failed sync never marks
      // commits as flushed.
      if (::fdatasync(wal_) != 0) throw std::runtime_error("fdatasync failed");
      lock.lock();
      flushed_ = target;
      // Waiters hold different positions, so all of them are woken to test their own.
      flushed_changed_.notify_all();
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_operation_ = nullptr;
  sqlite3_stmt* insert_key_ = nullptr;
  sqlite3_stmt* move_ = nullptr;
  sqlite3_stmt* finish_ = nullptr;
  sqlite3_stmt* purge_aged_ = nullptr;
  sqlite3_stmt* count_terminal_ = nullptr;
  sqlite3_stmt* purge_surplus_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  int wal_ = -1;
  std::atomic<std::int64_t> clock_{1'000'000'000'000};
  // Guards db_ and the statements for a whole transaction, including the bindings.
  std::mutex connection_;
  std::mutex device_workspace_;
  // Guards committed_, flushed_ and stopping_.
  std::mutex flush_mutex_;
  std::condition_variable flush_wanted_;
  std::condition_variable flushed_changed_;
  std::uint64_t committed_ = 0;
  std::uint64_t flushed_ = 0;
  bool stopping_ = false;
  std::thread flusher_;
};

}  // namespace tessarune::bench
