/*
 * Tests who may start under the limit of four running operations and the shared or exclusive
 * claims on resource keys. Each test asks for admission against a scheduler of its own: an
 * admitted operation goes into the running map, a refused one into the waiting list with its
 * reason and, for a lock, its blocker. Operations are ended by erasing them from the running map,
 * after which a waiter has to ask again to get in.
 */
#include "operations/admission_scheduler.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

ResourceKey shared(std::string key) { return {std::move(key), false}; }
ResourceKey exclusive(std::string key) { return {std::move(key), true}; }

struct Refusal {
  QueueReason reason;
  std::optional<std::string> blocker;
};

// An empty result means admitted. The queued entry is read only after that check, as it is there
// only for a refusal.
std::optional<Refusal> refusal(const AdmissionDecision& decision) {
  if (decision.is_admitted()) return std::nullopt;
  return Refusal{decision.queued->queue_reason, decision.queued->blocked_by_operation_id};
}

TEST(AdmissionScheduler, TheFifthOperationWaitsForTheDeviceLimit) {
  OperationScheduler scheduler;
  // Every operation claims a different key, so nothing but the device limit can refuse the fifth.
  for (int i = 1; i <= 4; ++i)
    EXPECT_TRUE(try_admit_operation(scheduler, "op-" + std::to_string(i), exclusive("file:/" + std::to_string(i)))
                    .is_admitted());
  AdmissionDecision fifth = try_admit_operation(scheduler, "op-5", exclusive("file:/5"));
  ASSERT_FALSE(fifth.is_admitted());
  EXPECT_EQ(*fifth.queued, (QueueEntry{"op-5", exclusive("file:/5"), std::nullopt,
                                       QueueReason::device_concurrency_limit}));
  EXPECT_EQ(queue_reason_text(fifth.queued->queue_reason), "device_concurrency_limit");

  // Asking again for a held slot changes nothing, even at the limit.
  EXPECT_EQ(try_admit_operation(scheduler, "op-1", shared("other")).admitted, exclusive("file:/1"));

  // Freeing a slot does not admit op-5 by itself; its second request does, and that also clears
  // its waiting entry.
  scheduler.running.erase("op-2");
  EXPECT_TRUE(try_admit_operation(scheduler, "op-5", exclusive("file:/5")).is_admitted());
  EXPECT_TRUE(scheduler.waiting.empty()) << "the admitted operation's entry is gone";
}

TEST(AdmissionScheduler, ResourceLocksAreTestedBeforeTheDeviceLimit) {
  OperationScheduler scheduler;
  ASSERT_TRUE(try_admit_operation(scheduler, "r1", shared("file:/k")).is_admitted());
  ASSERT_TRUE(try_admit_operation(scheduler, "r2", shared("file:/k")).is_admitted()) << "shared claims share";
  auto writer = refusal(try_admit_operation(scheduler, "w1", exclusive("file:/k")));
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->reason, QueueReason::resource_locked);
  // Both readers hold the key, and the running map promises no order between them, so either may
  // be named.
  EXPECT_TRUE(writer->blocker == "r1" || writer->blocker == "r2");

  // A shared request does not overtake the waiting writer, though slots are free.
  auto reader = refusal(try_admit_operation(scheduler, "r3", shared("file:/k")));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->blocker, "w1");
  // Other keys, letter case included, do not conflict.
  EXPECT_TRUE(try_admit_operation(scheduler, "r4", shared("file:/K")).is_admitted());
  ASSERT_TRUE(try_admit_operation(scheduler, "x1", exclusive("directory:/d")).is_admitted());
  // Four hold slots now; a conflicting request is still reported as locked.
  auto locked = refusal(try_admit_operation(scheduler, "x2", exclusive("directory:/d")));
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->reason, QueueReason::resource_locked);
  EXPECT_EQ(locked->blocker, "x1");
}

TEST(AdmissionScheduler, AnExclusiveRequestDoesNotLookAtTheWaitingList) {
  OperationScheduler scheduler;
  // Four unrelated keys fill the slots, so the reader is refused by the limit and not by a lock.
  // Once busy-1 ends, the writer takes the free slot although the reader asked for the same key
  // earlier; only shared requests give way to waiting claims.
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(try_admit_operation(scheduler, "busy-" + std::to_string(i), exclusive(std::to_string(i))).is_admitted());
  ASSERT_FALSE(try_admit_operation(scheduler, "reader", shared("file:/k")).is_admitted());
  scheduler.running.erase("busy-1");
  EXPECT_TRUE(try_admit_operation(scheduler, "writer", exclusive("file:/k")).is_admitted());
}

TEST(AdmissionScheduler, ARefusedOperationKeepsOneEntryTheNewest) {
  OperationScheduler scheduler;
  ASSERT_TRUE(try_admit_operation(scheduler, "holder", exclusive("k")).is_admitted());
  ASSERT_FALSE(try_admit_operation(scheduler, "a", exclusive("k")).is_admitted());
  ASSERT_FALSE(try_admit_operation(scheduler, "b", exclusive("k")).is_admitted());
  // Asking again replaces the older entry and puts the new one at the end, so the list goes from
  // a, b to b, a and the operation loses its place.
  ASSERT_FALSE(try_admit_operation(scheduler, "a", exclusive("k")).is_admitted());
  ASSERT_EQ(scheduler.waiting.size(), 2u);
  EXPECT_EQ(scheduler.waiting[0].operation_id, "b");
  EXPECT_EQ(scheduler.waiting[1].operation_id, "a");

  EXPECT_TRUE(remove_waiting_entries(scheduler, "b"));
  // The second call finds nothing to remove and says so by returning false.
  EXPECT_FALSE(remove_waiting_entries(scheduler, "b"));
  ASSERT_EQ(scheduler.waiting.size(), 1u);
  // The waiting "a" also has an exclusive claim on this key, but the running holder is named
  // first.
  EXPECT_EQ(find_resource_conflict(scheduler, shared("k")), "holder");
  EXPECT_EQ(find_resource_conflict(scheduler, shared("other")), std::nullopt);
}

}  // namespace
}  // namespace tessarune
