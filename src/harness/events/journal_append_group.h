#pragma once
// The executor's journal appends, made together when several calls append at once.
// Each append takes the harness lock and commits on its own otherwise: with calls in
// flight side by side, most of its time under the lock is the commit (the pages of the
// table and its indexes written to the log, the file locks), and the others wait for
// it. Here a call that finds another one appending leaves its event in the queue; the
// next call to go appends every queued event in one transaction, in the order they
// came, and hands each caller its own outcome and the flush mark of that commit.
//
// Every outcome is the one appending alone gives: the same rows in the same order,
// the same stored event, the same failure texts. Should anything in the group fail,
// the transaction is rolled back and each event of the group is appended alone, so
// that one event's failure is its own.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "records/result.h"

namespace tessarune {

class JournalAppendGroup {
 public:
  // append_journal_event of `input` on the database's connection, under its lock;
  // a failed append (not a poisoned lock) sets the database's journal_degraded flag.
  // Before it returns, the calling thread's harness flush mark covers the commit.
  Result<JournalEvent> append(const HarnessDb& db, const JournalEventInput& input);

  // How many appends wait in the queue for their turn (for tests).
  std::size_t queued() const;

 private:
  struct Waiting {
    const JournalEventInput* input = nullptr;
    std::optional<Result<JournalEvent>> outcome;
    FlushMark mark;
  };

  // Appends the group's events (each the outcome of its own) while this thread is
  // the one appending.
  static std::vector<Result<JournalEvent>> append_group(const HarnessDb& db, const std::vector<Waiting*>& group);

  mutable std::mutex mutex_;
  std::condition_variable appended_;
  std::vector<Waiting*> queue_;
  bool appending_ = false;
};

}  // namespace tessarune
