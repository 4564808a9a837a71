#pragma once
// Checkpoints of the harness database's write-ahead log, made on a thread of their
// own. SQLite checkpoints the log at a commit once it holds 1,000 pages or more, on
// the committing connection, while that connection's lock is held: a call's journal
// append, and every call waiting behind it, would now and then wait for the copy of
// the log into the database file and its sync. Here a commit that finds the log that
// long only wakes this thread, which makes the same kind of checkpoint (passive: it
// never waits for a reader or a writer) on a connection of its own. The log's
// content, and so every read and every durable commit, is the same either way.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "harness/sqlite_connection.h"
#include "records/result.h"

namespace tessarune {

class WalCheckpointer {
 public:
  // The log length from which SQLite checkpoints at a commit by default.
  static constexpr int kCheckpointPages = 1000;

  // Opens the checkpointing connection to the database file at `path` (open and
  // migrated already) and starts the thread.
  static Result<std::shared_ptr<WalCheckpointer>> start(const std::filesystem::path& path);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Takes over the checkpoints of `connection` (a connection to the same file): its
  // commits no longer checkpoint; one that leaves the log at kCheckpointPages or more
  // asks this thread for a checkpoint. The connection keeps this checkpointer.
  static void take_over(SqliteConnection& connection, std::shared_ptr<WalCheckpointer> checkpointer);

  // How many checkpoints this thread has made (for tests).
  std::uint64_t made() const;

 private:
  explicit WalCheckpointer(SqliteConnection connection);
  void log_grew(int pages);
  void run();

  SqliteConnection connection_;  // used by the thread only
  mutable std::mutex mutex_;
  std::condition_variable wanted_;
  bool checkpoint_wanted_ = false;
  bool stopping_ = false;
  std::uint64_t made_ = 0;
  std::thread thread_;
};

}  // namespace tessarune
