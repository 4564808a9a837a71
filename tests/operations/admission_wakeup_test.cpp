// A release wakes only the operations that can be admitted: the others would only
// be refused again and send another "queued" message for nothing.

#include <gtest/gtest.h>

#include "operations/admission_scheduler.h"
#include "operations/road_harness.h"

namespace tessarune::test {
namespace {

ResourceKey shared(std::string key) { return {std::move(key), false}; }
ResourceKey exclusive(std::string key) { return {std::move(key), true}; }

struct AdmittableCase {
  const char* name;
  std::vector<std::pair<std::string, ResourceKey>> running;
  std::vector<std::pair<std::string, ResourceKey>> waiting;  // oldest first
  std::vector<std::string> admittable;
};

TEST(AdmissionWakeup, OnlyWaitersThatWouldBeAdmittedAreNamed) {
  const std::vector<AdmittableCase> cases = {
      {"as many as there are free slots, oldest first",
       {{"r1", exclusive("file:/1")}, {"r2", exclusive("file:/2")}},
       {{"w1", exclusive("file:/a")}, {"w2", exclusive("file:/b")}, {"w3", exclusive("file:/c")}},
       {"w1", "w2"}},
      {"none while four hold slots",
       {{"r1", shared("k1")}, {"r2", shared("k2")}, {"r3", shared("k3")}, {"r4", shared("k4")}},
       {{"w1", shared("k5")}},
       {}},
      {"a claim on a held key waits; the next one goes",
       {{"r1", exclusive("file:/k")}},
       {{"w1", shared("file:/k")}, {"w2", exclusive("file:/other")}},
       {"w2"}},
      {"a writer that gets in keeps the readers behind it out",
       {},
       {{"w1", exclusive("file:/k")}, {"w2", shared("file:/k")}, {"w3", shared("file:/j")}},
       {"w1", "w3"}},
      {"a reader does not overtake a waiting writer, even a newer one",
       {{"r1", shared("file:/k")}},
       {{"w1", shared("file:/k")}, {"w2", exclusive("file:/k")}},
       {}},
      {"readers of one key go together",
       {{"r1", shared("file:/k")}},
       {{"w1", shared("file:/k")}, {"w2", shared("file:/k")}},
       {"w1", "w2"}},
  };
  for (const AdmittableCase& c : cases) {
    OperationScheduler scheduler;
    for (const auto& [id, key] : c.running) scheduler.running.emplace(id, key);
    for (const auto& [id, key] : c.waiting) scheduler.waiting.push_back({id, key, std::nullopt, QueueReason::resource_locked});
    EXPECT_EQ(admittable_waiting_operations(scheduler), c.admittable) << c.name;
    // Each named one is indeed admitted when it asks, in that order.
    for (const std::string& id : c.admittable) {
      auto entry = std::ranges::find_if(scheduler.waiting, [&](const QueueEntry& e) { return e.operation_id == id; });
      ASSERT_NE(entry, scheduler.waiting.end());
      ResourceKey key = entry->resource_key;
      EXPECT_TRUE(try_admit_operation(scheduler, id, key).is_admitted()) << c.name << ": " << id;
    }
  }
}

// Twenty operations wait behind the device limit. As the running ones finish, each
// release lets the next in; a waiter is not woken only to be refused again, so each
// waiting operation reports "queued" about once, not once per release.
TEST(AdmissionWakeup, ReleasesDoNotWakeWaitersThatCannotGetIn) {
  RoadHarness road;
  constexpr int kOperations = 24;
  constexpr int kWaiting = kOperations - static_cast<int>(kDeviceConcurrencyLimit);
  for (int i = 1; i <= kOperations; ++i) {
    std::string n = std::to_string(i);
    road.send(dispatch_message("op-" + n, "req-" + n, "read_file", {{"path", "/tmp/f" + n}, {"gate", "g"}}));
  }
  auto queued_count = [&] {
    int count = 0;
    for (const JsonValue& message : road.messages())
      if (message.value("type", "") == "operation_state" && message.value("state", "") == "queued") ++count;
    return count;
  };
  ASSERT_TRUE(road.actions->wait_for_waiting("g", static_cast<int>(kDeviceConcurrencyLimit)));
  ASSERT_TRUE(road.wait_for([&](const JsonValue&) { return queued_count() >= kWaiting; }))
      << "every operation beyond the limit reports queued once";

  road.actions->open_gate("g");
  for (int i = 1; i <= kOperations; ++i) {
    std::optional<JsonValue> terminal = road.wait_for_terminal("op-" + std::to_string(i));
    ASSERT_TRUE(terminal) << i;
    EXPECT_EQ((*terminal)["state"], "completed");
  }
  // With every waiter woken by every release this is in the hundreds.
  EXPECT_LE(queued_count(), kWaiting + 4);
  EXPECT_TRUE(road.scheduler_state().running.empty());
  EXPECT_TRUE(road.scheduler_state().waiting.empty());
}

}  // namespace
}  // namespace tessarune::test
