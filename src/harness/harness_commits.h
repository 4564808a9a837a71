#pragma once
// The harness connection's share of the database file's commit flusher (see
// harness/commit_flusher.h). The harness connection commits without syncing, as the
// operations connection does: every harness operation notes its commits with the
// flusher before it lets the connection's lock go, and the calling thread keeps the
// flush mark of what its harness operations wrote or could have read. A reply that
// reports them (a journal event, a task, a saved policy) waits for that mark, so no
// reply tells of a harness write that a crash of the machine could take back; a failed
// sync is final, and nothing written after the last good flush is ever reported.

#include <cstdint>
#include <memory>

#include "harness/commit_flusher.h"
#include "records/result.h"

namespace tessarune {

class HarnessCommits {
 public:
  explicit HarnessCommits(std::shared_ptr<CommitFlusher> flusher) : flusher_(std::move(flusher)) {}

  const std::shared_ptr<CommitFlusher>& flusher() const { return flusher_; }

  // Called under the connection's lock once an operation has run, `committed` when it
  // may have committed something. Notes that commit with the flusher, then raises the
  // calling thread's harness mark to the latest harness commit: what the operation
  // wrote, or what it could have read (only the harness connection writes the harness
  // tables, and it notes every commit before another operation reads).
  void operation_ended(bool committed);

 private:
  std::shared_ptr<CommitFlusher> flusher_;
  std::uint64_t latest_ = 0;  // the latest harness commit's position; under the connection's lock
};

// What a reply about the calling thread's harness operations (since it last forgot
// them) waits for: the latest harness commit that any of them wrote or could have
// read. Not gated when none of them met a harness commit.
FlushMark harness_flush_mark();
// Makes the calling thread one that has run no harness operation, for a task that
// starts on a thread an earlier task used.
void forget_harness_flush_mark();
// Waits for harness_flush_mark(); a failed sync gives
// "DB_ERROR: Failed to sync harness database: <why the sync failed>".
Result<void> wait_harness_flushed();

}  // namespace tessarune
