/*
 * Lets commits on several connections share one sync of the write-ahead log: callers move counters
 * under one mutex, and a background thread compares them to decide when to sync. A position passes
 * from begun_ through committed_ to flushed_, while requested_ and requested_soon_ tell how far
 * flushed_ is wanted. A writer calls begin_commit, commits, calls end_commit, and then waits with
 * wait_flushed or registers a callback with when_flushed. The mutex is released during the sync
 * and while callbacks run, so new commits can be noted meanwhile.
 */
#include "harness/commit_flusher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/file_sync.h"
#include "platform/owned_fd.h"

namespace tessarune {
namespace {

// Reads errno, so it must be called right after the failed system call, before another call can
// overwrite the value.
std::string system_failure(const std::string& what, const std::filesystem::path& path) {
  return what + " '" + path.string() + "': " + std::strerror(errno);
}

Failure flush_failure(const std::string& cause) { return fail("OPERATION_STORAGE_UNAVAILABLE", "Database error: " + cause); }

}  // namespace

// The write-ahead log the commits are in. A log that appears anew (another inode)
// is opened again, and its folder is synced once so that the new name itself
// survives a crash. The main database file is never opened here: closing a
// descriptor of it would drop the process's locks on it. Without a log the database
// keeps a rollback journal, whose commits SQLite syncs itself.
struct CommitFlusher::WalFile {
  std::filesystem::path wal;
  OwnedFd file;
  dev_t device = 0;
  ino_t inode = 0;

  Result<void> sync() {
    struct stat now {};
    if (::stat(wal.c_str(), &now) != 0) {
      if (errno == ENOENT) return {};
      return fail(system_failure("cannot inspect", wal));
    }
    if (!file.valid() || now.st_dev != device || now.st_ino != inode) {
      OwnedFd opened(::open(wal.c_str(), O_RDONLY | O_CLOEXEC));
      if (!opened.valid()) return fail(system_failure("cannot open", wal));
      // The identity to remember is taken from the open descriptor, not from the earlier stat of
      // the path: if the log was replaced between the two calls, it still describes the file that
      // is really synced.
      struct stat seen {};
      if (::fstat(opened.get(), &seen) != 0) return fail(system_failure("cannot inspect", wal));
      OwnedFd folder(::open(wal.parent_path().empty() ? "." : wal.parent_path().c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder.valid()) return fail(system_failure("cannot open the folder of", wal));
      TRY_STATUS(sync_file_data(folder.get()));
      // Stored only after the folder sync succeeded, so a log whose name may not be durable yet is
      // never remembered as known.
      file = std::move(opened);
      device = seen.st_dev;
      inode = seen.st_ino;
    }
    return sync_file_data(file.get());
  }
};

namespace {
std::atomic<std::uint64_t> next_flusher_identity{1};
}  // namespace

CommitFlusher::CommitFlusher(std::filesystem::path database_path, std::chrono::milliseconds soon_delay)
    : identity_(next_flusher_identity.fetch_add(1)), database_path_(std::move(database_path)), soon_delay_(soon_delay) {
  if (!database_path_.empty()) {
    wal_ = std::make_unique<WalFile>();
    wal_->wal = database_path_.string() + "-wal";
  }
  // Started last, because run() uses wal_, the mutex and the counters as soon as the thread
  // exists.
  thread_ = std::thread([this] { run(); });
}

CommitFlusher::~CommitFlusher() {
  {
    // Setting the flag under the mutex keeps the thread from missing it between testing its
    // condition and going to sleep. The lock must be gone again before the join, since run() needs
    // it to finish. A sync already under way is completed, but no further one starts.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wanted_.notify_all();
  thread_.join();
}

std::uint64_t CommitFlusher::begin_commit() {
  std::lock_guard lock(mutex_);
  // The first position is 1, which leaves 0 free to mean "needs no flush" in a FlushMark.
  under_way_.insert(++begun_);
  return begun_;
}

void CommitFlusher::end_commit(std::uint64_t position) {
  bool flush_wanted = false;
  {
    std::lock_guard lock(mutex_);
    // Commits may end out of order. With 5 and 6 begun, ending 6 first leaves committed_ at 4,
    // just below the lowest open position; ending 5 then moves it to 6.
    under_way_.erase(position);
    // A sync covers a commit only once every commit begun before it is in the file.
    committed_ = under_way_.empty() ? begun_ : *under_way_.begin() - 1;
    flush_wanted = std::max(requested_, requested_soon_) > flushed_;
  }
  // A flush asked for while this commit was being written may be due now.
  if (flush_wanted) wanted_.notify_one();
}

std::uint64_t CommitFlusher::note_commit() {
  const std::uint64_t position = begin_commit();
  end_commit(position);
  return position;
}

std::uint64_t CommitFlusher::committed() const {
  std::lock_guard lock(mutex_);
  return begun_;
}

std::uint64_t CommitFlusher::requested_at_once() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

CommitFlusher::Progress CommitFlusher::progress_locked(std::uint64_t position) const {
  // Tested before the failure, so a position flushed before a sync failed still counts as flushed
  // afterwards.
  if (position <= flushed_) return Progress::flushed;
  return failure_ ? Progress::failed : Progress::pending;
}

CommitFlusher::Progress CommitFlusher::progress(std::uint64_t position) const {
  std::lock_guard lock(mutex_);
  return progress_locked(position);
}

Result<void> CommitFlusher::wait_flushed(std::uint64_t position) {
  std::unique_lock lock(mutex_);
  if (progress_locked(position) == Progress::pending) {
    // The maximum keeps a smaller position from lowering what another waiter has asked for.
    requested_ = std::max(requested_, position);
    wanted_.notify_one();
    flushed_changed_.wait(lock, [&] { return progress_locked(position) != Progress::pending; });
  }
  if (progress_locked(position) == Progress::failed) return flush_failure(*failure_);
  return {};
}

std::optional<std::string> CommitFlusher::failure_cause() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void CommitFlusher::when_flushed(std::uint64_t position, std::function<void()> callback, FlushUrgency urgency) {
  {
    std::lock_guard lock(mutex_);
    // The test and the insertion share one lock; otherwise a flush finishing between them would
    // leave the callback waiting for a later round.
    if (progress_locked(position) == Progress::pending) {
      callbacks_.emplace(position, std::move(callback));
      if (urgency == FlushUrgency::now) {
        requested_ = std::max(requested_, position);
      } else {
        // The oldest waiting request sets the time.
        if (requested_soon_ <= flushed_) soon_deadline_ = std::chrono::steady_clock::now() + soon_delay_;
        // With the default delay, a request at 0 ms sets the deadline to 2 ms, and one at 1 ms
        // joins it instead of moving it to 3 ms.
        requested_soon_ = std::max(requested_soon_, position);
      }
      wanted_.notify_one();
      return;
    }
  }
  callback();
}

bool CommitFlusher::flush_due_locked() const {
  // A commit still being written is flushed once it has ended.
  if (failure_ || committed_ <= flushed_) return false;
  if (requested_ > flushed_) return true;
  return requested_soon_ > flushed_ && std::chrono::steady_clock::now() >= soon_deadline_;
}

Result<void> CommitFlusher::sync_now() { return wal_ ? wal_->sync() : Result<void>{}; }

void CommitFlusher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!stopping_ && !flush_due_locked()) {
      // The timed wait needs something to flush: with a passed deadline and no ended commit it
      // would return at once, and the loop would spin.
      if (!failure_ && requested_soon_ > flushed_ && committed_ > flushed_) {
        wanted_.wait_until(lock, soon_deadline_);
      } else {
        wanted_.wait(lock);
      }
    }
    if (stopping_) return;
    // Everything committed so far is in the file: one sync covers it all.
    const std::uint64_t target = committed_;
    // The target is fixed before the mutex is released, because commits that end during the sync
    // may not be covered by it; they are left for the next round.
    lock.unlock();
    Result<void> synced = sync_now();
    lock.lock();
    if (synced) {
      flushed_ = std::max(flushed_, target);
    } else {
      failure_ = synced.error();
    }
    std::vector<std::function<void()>> ready;
    // A failure releases all callbacks, since no later flush will come; otherwise upper_bound
    // takes those up to and including flushed_.
    auto last = failure_ ? callbacks_.end() : callbacks_.upper_bound(flushed_);
    for (auto it = callbacks_.begin(); it != last; ++it) ready.push_back(std::move(it->second));
    callbacks_.erase(callbacks_.begin(), last);
    flushed_changed_.notify_all();
    // Callbacks run without the mutex, so they may call the flusher themselves. The next sync
    // cannot start until the last of them has returned.
    lock.unlock();
    for (std::function<void()>& callback : ready) callback();
    lock.lock();
  }
}

CommitFlusher::Progress FlushMark::progress() const {
  if (!gated()) return CommitFlusher::Progress::flushed;
  std::shared_ptr<CommitFlusher> owner = flusher.lock();
  return owner ? owner->progress(position) : CommitFlusher::Progress::failed;
}

std::optional<FlushMark> later_flush_mark(FlushMark first, FlushMark second) {
  if (!second.gated()) return first;
  if (!first.gated()) return second;
  std::shared_ptr<CommitFlusher> first_flusher = first.flusher.lock();
  std::shared_ptr<CommitFlusher> second_flusher = second.flusher.lock();
  if (first_flusher && first_flusher == second_flusher) {
    // The minimum picks the more urgent value because `now` is declared before `soon`: position 4
    // asked for now and position 9 asked for soon join into 9 asked for now.
    const FlushUrgency urgency = std::min(first.urgency, second.urgency);
    FlushMark later = first.position >= second.position ? std::move(first) : std::move(second);
    later.urgency = urgency;
    return later;
  }
  if (!wait_flushed(second)) return std::nullopt;
  return first;
}

Result<void> wait_flushed(const FlushMark& mark) {
  if (!mark.gated()) return {};
  std::shared_ptr<CommitFlusher> owner = mark.flusher.lock();
  if (!owner) return fail("OPERATION_STORAGE_UNAVAILABLE", "Database error: the operations store has closed");
  return owner->wait_flushed(mark.position);
}

}  // namespace tessarune
