#pragma once
// Durable commits in batches. The connections to one database file commit without
// syncing (WAL with synchronous=NORMAL) and note each commit here, getting its
// position; one flusher thread then syncs the write-ahead log, which holds the commits
// of every connection, once for every commit made so far. A reply
// that reports a committed state waits until the flushed position covers its commit,
// so no reply tells of a state that a crash of the machine could take back. A failed
// sync is final: nothing committed after the last good flush is ever reported durable.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "records/result.h"

namespace tessarune {

// How soon a reply asks for its flush: at once, or within a short delay, so that a
// commit that follows it closely (an action's end after its start) is made durable
// by the same sync. Any flush asked for meanwhile takes it along.
enum class FlushUrgency { now, soon };

class CommitFlusher {
 public:
  // How long a flush asked for `soon` may wait for others to join it.
  static constexpr std::chrono::milliseconds kSoonDelay{2};

  // Syncs the write-ahead log of the database file at `database_path`; a database
  // without one (an empty path: in memory) has nothing to sync.
  explicit CommitFlusher(std::filesystem::path database_path, std::chrono::milliseconds soon_delay = kSoonDelay);
  ~CommitFlusher();
  CommitFlusher(const CommitFlusher&) = delete;
  CommitFlusher& operator=(const CommitFlusher&) = delete;

  // Called right before a transaction of the connection commits (while its lock is
  // held); answers the commit's position. A read on another connection may see the
  // commit as soon as it is written, so from here on committed() counts it.
  std::uint64_t begin_commit();
  // Called once that commit has ended, written or failed (still under the connection's
  // lock): a flush covers it as soon as every commit begun before it has ended too
  // (another connection's may still be under way). A failed one costs nothing: a sync
  // vouches for whatever is in the file.
  void end_commit(std::uint64_t position);
  // begin_commit and end_commit together, for a commit that is already written.
  std::uint64_t note_commit();
  // The position of the latest commit begun: what a read made now may have seen.
  std::uint64_t committed() const;
  // Distinct for every flusher of the process, even one made where a closed one was,
  // so that a position is never taken for one of another flusher.
  std::uint64_t identity() const { return identity_; }

  // The latest position a flush has been asked for at once (wait_flushed, or
  // when_flushed now), whether or not flushed yet; 0 when none has. A `soon` request
  // never raises it: tests read it to tell the two apart without waiting.
  std::uint64_t requested_at_once() const;

  enum class Progress { pending, flushed, failed };
  Progress progress(std::uint64_t position) const;

  // Waits until the commit at `position` is durable. A failed flush gives
  // "OPERATION_STORAGE_UNAVAILABLE: Database error: <why the sync failed>".
  Result<void> wait_flushed(std::uint64_t position);
  // Why flushing failed (the sync's own message); none while it has not.
  std::optional<std::string> failure_cause() const;

  // Calls `callback` once, when `position` is flushed or flushing has failed: at once
  // on this thread when that is already so, else on the flusher's thread, where it
  // must not block.
  void when_flushed(std::uint64_t position, std::function<void()> callback,
                    FlushUrgency urgency = FlushUrgency::now);

 private:
  struct WalFile;

  void run();
  bool flush_due_locked() const;
  Result<void> sync_now();
  Progress progress_locked(std::uint64_t position) const;

  const std::uint64_t identity_;
  const std::filesystem::path database_path_;
  const std::chrono::milliseconds soon_delay_;
  std::unique_ptr<WalFile> wal_;  // used by the flusher thread only

  mutable std::mutex mutex_;
  std::condition_variable wanted_;
  std::condition_variable flushed_changed_;
  std::uint64_t begun_ = 0;      // handed out by begin_commit
  std::set<std::uint64_t> under_way_;  // begun and not ended
  std::uint64_t committed_ = 0;  // it and every commit before it ended: what a sync made now covers
  std::uint64_t requested_ = 0;
  std::uint64_t requested_soon_ = 0;
  std::chrono::steady_clock::time_point soon_deadline_;
  std::uint64_t flushed_ = 0;
  std::optional<std::string> failure_;  // the sync's message
  bool stopping_ = false;
  std::multimap<std::uint64_t, std::function<void()>> callbacks_;
  std::thread thread_;
};

// Where a reply stands: the commit its content came from. Position 0 (or no
// flusher) needs no flush.
struct FlushMark {
  std::weak_ptr<CommitFlusher> flusher;
  std::uint64_t position = 0;
  FlushUrgency urgency = FlushUrgency::now;

  bool gated() const { return position != 0; }
  // A flusher that has gone counts as failed: nothing it had can be vouched for.
  CommitFlusher::Progress progress() const;
};

// Waits until the mark is flushed; the flush failure otherwise.
Result<void> wait_flushed(const FlushMark& mark);

// A mark that covers both: of one flusher, the later (asked for at once when either
// is). Marks of two flushers (two database files) cannot be joined: `second` is
// waited for here and `first` is answered, or none when that flush failed.
std::optional<FlushMark> later_flush_mark(FlushMark first, FlushMark second);

}  // namespace tessarune
