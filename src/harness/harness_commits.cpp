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

void raise_thread_mark(const std::shared_ptr<CommitFlusher>& flusher, std::uint64_t position) {
  ThreadHarnessMark& noted = thread_harness_mark;
  // Positions of one flusher only grow; a mark of another database's flusher gives way.
  if (noted.flusher == flusher->identity() && noted.mark.position >= position) return;
  noted = {flusher->identity(), FlushMark{flusher, position}};
}

}  // namespace

std::uint64_t HarnessCommits::commit_begins() {
  const std::uint64_t position = flusher_->begin_commit();
  latest_.store(position);
  return position;
}

void HarnessCommits::commit_ended(std::uint64_t position) { flusher_->end_commit(position); }

void HarnessCommits::operation_ended() {
  if (const std::uint64_t latest = latest_.load(); latest != 0) raise_thread_mark(flusher_, latest);
}

void adopt_harness_flush_mark(const FlushMark& mark) {
  if (!mark.gated()) return;
  std::shared_ptr<CommitFlusher> flusher = mark.flusher.lock();
  if (flusher) {
    raise_thread_mark(flusher, mark.position);
  } else {
    // A flusher that has gone counts as failed: the reply waiting for it is never sent.
    thread_harness_mark = {0, mark};
  }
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
