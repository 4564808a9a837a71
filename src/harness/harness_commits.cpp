#include "harness/harness_commits.h"

#include <algorithm>
#include <utility>

namespace tessarune {
namespace {

// The flush mark of this thread's harness operations, and whose flusher it is for.
struct ThreadHarnessMark {
  std::uint64_t flusher = 0;  // CommitFlusher::identity
  FlushMark mark;
};
thread_local ThreadHarnessMark thread_harness_mark;

}  // namespace

void HarnessCommits::operation_ended(bool committed) {
  if (committed) latest_ = flusher_->note_commit();
  if (latest_ == 0) return;
  ThreadHarnessMark& noted = thread_harness_mark;
  // Positions of one flusher only grow; a mark of another database's flusher gives way.
  if (noted.flusher == flusher_->identity() && noted.mark.position >= latest_) return;
  noted = {flusher_->identity(), FlushMark{flusher_, latest_}};
}

FlushMark harness_flush_mark() { return thread_harness_mark.mark; }

void forget_harness_flush_mark() { thread_harness_mark = {}; }

Result<void> wait_harness_flushed() {
  const FlushMark mark = harness_flush_mark();
  Result<void> flushed = wait_flushed(mark);
  if (flushed) return {};
  std::shared_ptr<CommitFlusher> flusher = mark.flusher.lock();
  std::optional<std::string> cause = flusher ? flusher->failure_cause() : std::nullopt;
  return fail("DB_ERROR", "Failed to sync harness database: " + cause.value_or(flushed.error()));
}

}  // namespace tessarune
