#include "harness/events/journal_append_group.h"

#include <atomic>
#include <string>
#include <utility>

#include "harness/db_lock.h"
#include "harness/harness_commits.h"
#include "harness/sqlite_transaction.h"

namespace tessarune {
namespace {

// The outcome of an append on its own; a failed one marks the journal degraded.
Result<JournalEvent> append_alone(const HarnessDb& db, SqliteConnection& connection, const JournalEventInput& input) {
  Result<JournalEvent> appended = append_journal_event(connection, input);
  if (!appended) db.journal_degraded->store(true, std::memory_order_relaxed);
  return appended;
}

// Every event in one transaction, in order; none (all rolled back) when any of them,
// or the commit, fails.
std::optional<std::vector<Result<JournalEvent>>> append_together(SqliteConnection& connection,
                                                                 const std::vector<const JournalEventInput*>& inputs) {
  DbResult<SqliteTransaction> transaction = SqliteTransaction::begin_immediate(connection);
  if (!transaction) return std::nullopt;
  std::vector<Result<JournalEvent>> appended;
  appended.reserve(inputs.size());
  for (const JournalEventInput* input : inputs) {
    Result<JournalEvent> event = append_journal_event(connection, *input);
    if (!event) return std::nullopt;
    appended.push_back(std::move(event));
  }
  if (!transaction->commit()) return std::nullopt;
  return appended;
}

}  // namespace

std::vector<Result<JournalEvent>> JournalAppendGroup::append_group(const HarnessDb& db,
                                                                   const std::vector<Waiting*>& group) {
  std::vector<const JournalEventInput*> inputs;
  inputs.reserve(group.size());
  for (const Waiting* waiting : group) inputs.push_back(waiting->input);
  Result<std::vector<Result<JournalEvent>>> outcomes =
      with_harness_db(db, [&](SqliteConnection& connection) -> Result<std::vector<Result<JournalEvent>>> {
        if (inputs.size() > 1) {
          if (auto together = append_together(connection, inputs)) return std::move(*together);
        }
        // One event, or a group that could not be appended whole: each on its own, as
        // it would have been without the others.
        std::vector<Result<JournalEvent>> alone;
        alone.reserve(inputs.size());
        for (const JournalEventInput* input : inputs) alone.push_back(append_alone(db, connection, *input));
        return alone;
      });
  // A poisoned lock: every append of the group is refused with its text.
  if (!outcomes) return std::vector<Result<JournalEvent>>(group.size(), fail(outcomes.error()));
  return std::move(*outcomes);
}

Result<JournalEvent> JournalAppendGroup::append(const HarnessDb& db, const JournalEventInput& input) {
  Waiting mine;
  mine.input = &input;
  std::unique_lock lock(mutex_);
  queue_.push_back(&mine);
  while (!mine.outcome) {
    if (appending_) {
      appended_.wait(lock);
      continue;
    }
    // This call goes next: it appends every event queued so far, its own among them.
    appending_ = true;
    std::vector<Waiting*> group = std::exchange(queue_, {});
    lock.unlock();
    // Whatever happens, the turn passes on and no queued call is left waiting.
    struct TurnEnd {
      JournalAppendGroup& owner;
      std::unique_lock<std::mutex>& lock;
      std::vector<Waiting*>& group;
      ~TurnEnd() {
        if (!lock.owns_lock()) lock.lock();
        for (Waiting* waiting : group)
          if (!waiting->outcome) waiting->outcome = fail("DB_ERROR", "Failed to append journal event: interrupted");
        owner.appending_ = false;
        owner.appended_.notify_all();
      }
    } turn_end{*this, lock, group};
    std::vector<Result<JournalEvent>> outcomes = append_group(db, group);
    // This thread's mark now covers the group's commit: each caller waits for it.
    FlushMark mark = harness_flush_mark();
    if (!db.commits || mark.flusher.lock() != db.commits->flusher()) mark = {};
    lock.lock();
    for (std::size_t i = 0; i < group.size(); ++i) {
      group[i]->outcome = std::move(outcomes[i]);
      group[i]->mark = mark;
    }
  }
  const FlushMark mark = mine.mark;
  Result<JournalEvent> outcome = std::move(*mine.outcome);
  lock.unlock();
  adopt_harness_flush_mark(mark);
  return outcome;
}

std::size_t JournalAppendGroup::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace tessarune
