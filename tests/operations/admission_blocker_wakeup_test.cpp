// Whom an operation's end wakes: besides the waiters that can be admitted now, those
// whose latest refusal named it, so that none keeps naming an operation that has
// ended; a waiter held back by another operation, or by the device limit, sleeps on.

#include <gtest/gtest.h>

#include "operations/admission_scheduler.h"

namespace tessarune::test {
namespace {

struct BlockerWakeCase {
  const char* name;
  std::vector<std::pair<std::string, ResourceKey>> running;
  std::vector<QueueEntry> waiting;  // oldest first
  std::string ended;
  std::vector<std::string> woken;
};

QueueEntry held_by(std::string id, std::string key, bool exclusive, std::optional<std::string> blocker) {
  QueueReason reason = blocker ? QueueReason::resource_locked : QueueReason::device_concurrency_limit;
  return {std::move(id), {std::move(key), exclusive}, std::move(blocker), reason};
}

TEST(AdmissionBlockerWakeup, TheWaitersThatNamedTheEndedOperationAreWokenToo) {
  const std::vector<BlockerWakeCase> cases = {
      {"a waiter that another holder keeps out is woken to name it",
       {{"r2", {"file:/k", false}}},
       {held_by("w1", "file:/k", true, "r1")},
       "r1",
       {"w1"}},
      {"the admittable ones first, then the others that named it",
       {},
       {held_by("w1", "file:/k", true, "r1"), held_by("w2", "file:/k", true, "r1")},
       "r1",
       {"w1", "w2"}},
      {"waiters behind another operation sleep on",
       {{"r2", {"file:/k", true}}},
       {held_by("w1", "file:/k", true, "r2"), held_by("w2", "file:/j", false, "r1")},
       "r1",
       {"w2"}},
      {"a reader behind a waiting writer that went is woken to name the holder",
       {{"r1", {"file:/k", true}}},
       {held_by("w2", "file:/k", false, "w1")},
       "w1",
       {"w2"}},
      {"waiters behind the device limit named no one",
       {{"r1", {"a", false}}, {"r2", {"b", false}}, {"r3", {"c", false}}, {"r4", {"d", false}}},
       {held_by("w1", "e", false, std::nullopt)},
       "r5",
       {}},
  };
  for (const BlockerWakeCase& c : cases) {
    OperationScheduler scheduler;
    for (const auto& [id, key] : c.running) scheduler.running.emplace(id, key);
    scheduler.waiting = c.waiting;
    EXPECT_EQ(waiting_operations_to_wake(scheduler, c.ended), c.woken) << c.name;
  }
}

}  // namespace
}  // namespace tessarune::test
