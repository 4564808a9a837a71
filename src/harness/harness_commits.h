#pragma once
// The harness connection's share of the database file's commit flusher (see
// harness/commit_flusher.h). The harness connection commits without syncing, as the
// operations connection does: each of its commits is noted with the flusher as it is
// made (SqliteConnection::note_commits_with), and the calling thread keeps the flush
// mark of what its harness operations wrote or could have read. A reply that
// reports them (a journal event, a task, a saved policy) waits for that mark, so no
// reply tells of a harness write that a crash of the machine could take back; a failed
// sync is final, and nothing written after the last good flush is ever reported.

#include <atomic>
#include <cstdint>
#include <memory>

#include "harness/commit_flusher.h"
#include "harness/sqlite_connection.h"
#include "records/result.h"

namespace tessarune {

// Told of every commit of the harness connection (SqliteConnection::note_commits_with).
class HarnessCommits : public CommitNotes {
 public:
  explicit HarnessCommits(std::shared_ptr<CommitFlusher> flusher) : flusher_(std::move(flusher)) {}

  const std::shared_ptr<CommitFlusher>& flusher() const { return flusher_; }

  std::uint64_t commit_begins() override;
  void commit_ended(std::uint64_t position) override;

  // Called under the connection's lock once an operation has run: raises the calling
  // thread's harness mark to the latest harness commit, what the operation wrote or
  // what it could have read (only the harness connection writes the harness tables).
  void operation_ended();
  // The same once a read on another connection to the file has run, the latest harness
  // commit taken after the read: it was begun before any commit the read could see.
  void read_elsewhere_ended() { operation_ended(); }

 private:
  std::shared_ptr<CommitFlusher> flusher_;
  // The position of the latest harness commit begun; set before the commit is made.
  std::atomic<std::uint64_t> latest_{0};
};

// What a reply about the calling thread's harness operations (since it last forgot
// them) waits for: the latest harness commit that any of them wrote or could have
// read. Not gated when none of them met a harness commit.
FlushMark harness_flush_mark();
// Raises the calling thread's harness mark to `mark` (never lowers it): for a thread
// whose harness write another thread committed on its behalf, as a journal append
// made together with others.
void adopt_harness_flush_mark(const FlushMark& mark);
// Makes the calling thread one that has run no harness operation, for a task that
// starts on a thread an earlier task used.
void forget_harness_flush_mark();
// Waits for harness_flush_mark(); a failed sync gives
// "DB_ERROR: Failed to sync harness database: <why the sync failed>".
Result<void> wait_harness_flushed();

}  // namespace tessarune
