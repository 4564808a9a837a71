#include "harness/wal_checkpointer.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "harness/db_open.h"

namespace tessarune {

Result<std::shared_ptr<WalCheckpointer>> WalCheckpointer::start(const std::filesystem::path& path) {
  // The file exists and is migrated already: it is neither created nor changed here.
  auto connection = SqliteConnection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!connection) return fail(connection.error().display());
  if (auto set = connection->set_busy_timeout(kBusyTimeoutMilliseconds); !set) return fail(set.error().display());
  // As on the connections that commit: the log is synced before it is copied, the
  // database file after.
  if (auto normal = connection->execute_batch("PRAGMA synchronous = NORMAL"); !normal)
    return fail(normal.error().display());
  return std::shared_ptr<WalCheckpointer>(new WalCheckpointer(std::move(*connection)));
}

WalCheckpointer::WalCheckpointer(SqliteConnection connection)
    : connection_(std::move(connection)), thread_([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_one();
  thread_.join();
}

void WalCheckpointer::take_over(SqliteConnection& connection, std::shared_ptr<WalCheckpointer> checkpointer) {
  connection.on_wal_commit([checkpointer = std::move(checkpointer)](int pages) { checkpointer->log_grew(pages); });
}

std::uint64_t WalCheckpointer::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

void WalCheckpointer::log_grew(int pages) {
  if (pages < kCheckpointPages) return;
  {
    std::lock_guard lock(mutex_);
    checkpoint_wanted_ = true;
  }
  wanted_.notify_one();
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [&] { return stopping_ || checkpoint_wanted_; });
    if (stopping_) return;
    checkpoint_wanted_ = false;
    lock.unlock();
    // A checkpoint that cannot be made now (the file busy, an I/O error) is made
    // again at the next commit past the mark: the log only grows meanwhile.
    const int rc = sqlite3_wal_checkpoint_v2(connection_.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    if (rc == SQLITE_OK) ++made_;
  }
}

}  // namespace tessarune
