// An operation that the quit ends: its terminal text goes out first, and the store
// takes the outcome only once the text is written; otherwise the operation stays
// pending, and the next start's recovery ends it the same way.

#include <gtest/gtest.h>

#include <thread>

#include "operation_test_support.h"
#include "operations/operation_coordinator.h"
#include "operations/outbound/operation_replies.h"
#include "operations/quit_ending.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

// The state an operation is in when the quit comes, and the three fields its terminal record must
// then show.
struct QuitEndCase {
  OperationState pending;
  const char* state;
  const char* side_effect_state;
  const char* message;
};

// Only a running operation may already have acted, hence "possible" for it and "none" for the
// others. A queued one also ends as interrupted, but with a different message.
const QuitEndCase kQuitEndCases[] = {
    {OperationState::waiting_approval, "approval_expired", "none",
     "Desktop process restart expired pending authorization"},
    {OperationState::running, "interrupted", "possible", "Desktop process restart occurred during operation execution"},
    {OperationState::queued, "interrupted", "none", "Desktop process restart interrupted pending operation"},
};

class QuitEnding : public test::StoreFixture {
 protected:
  // Drives a new operation through real moves, created to queued and then on to the wanted state,
  // and returns the record as of the last move. A wanted state of queued is already reached after
  // the first move, so it returns early. The state must be one that queued can move to directly.
  OperationRecord pending_in(const std::string& operation_id, OperationState state) {
    create(test::new_operation(operation_id, "req-" + operation_id));
    OperationRecord record = move(operation_id, OperationState::created, OperationState::queued, 2000);
    if (state == OperationState::queued) return record;
    return move(operation_id, OperationState::queued, state, 3000);
  }
  static void expect_outcome(const JsonValue& record, const QuitEndCase& expected) {
    EXPECT_EQ(record["state"], expected.state) << record.dump();
    EXPECT_EQ(record["side_effect_state"], expected.side_effect_state) << record.dump();
    EXPECT_EQ(record["error"]["message"], expected.message) << record.dump();
  }
};

// Each case runs twice, once with a writer that confirms the text and once with no queue at all.
// Both ways must give the same outcome, the second only after recovery.
TEST_F(QuitEnding, TheOutcomeIsStoredAsSentOnlyOnceTheTextIsWritten) {
  OperationCoordinator coordinator(store_);
  for (const QuitEndCase& expected : kQuitEndCases) {
    const std::string from(operation_state_text(expected.pending));
    SCOPED_TRACE(expected.state + std::string(" from ") + from);
    // The state is part of the id, as in "sent-running" and "left-running", so the records of all
    // rounds can share one store.
    const OperationRecord pending = pending_in("sent-" + from, expected.pending);

    // Written: the record sent is the record stored.
    auto [sender, receiver] = OutboundQueue::make({});
    std::string sent;
    // The writer needs its own thread because the outcome is stored only after written() is
    // reported, which must happen while end_operation_for_quit is under way.
    std::thread writer([&receiver = receiver, &sent] {
      for (;;) {
        if (std::optional<OutboundQueue::Receiver::Popped> popped = receiver.try_pop_held()) {
          sent = std::move(popped->text);
          popped->delivery.written();
          return;
        }
        // try_pop_held returns empty instead of blocking and this queue has no doorbell, so the
        // writer polls until the text arrives.
        std::this_thread::yield();
      }
    });
    end_operation_for_quit(coordinator, sender, pending);
    writer.join();
    Result<std::optional<OperationRecord>> stored = store_->get_operation(pending.operation_id);
    ASSERT_TRUE(stored && *stored);
    // Building the text again from the stored record and comparing it whole shows that no field
    // differs between what was sent and what was kept.
    EXPECT_EQ(sent, operation_terminal_text(**stored, false));
    expect_outcome(parse_json_text(sent).value(), expected);

    // Not written (no connection): left pending, for the next start to end the same way.
    const OperationRecord left = pending_in("left-" + from, expected.pending);
    // A sender without a queue reports its text as not written, so the store must keep the pending
    // state.
    end_operation_for_quit(coordinator, OutboundSender(), left);
    stored = store_->get_operation(left.operation_id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->state, expected.pending);
    Result<std::vector<OperationRecord>> recovered = store_->recover_operations_after_restart(9000);
    // Exactly one record comes back in every round: the sent operation is already terminal, and
    // those left by earlier rounds were ended by the recovery of their own round.
    ASSERT_TRUE(recovered && recovered->size() == 1u);
    EXPECT_EQ(recovered->front().operation_id, left.operation_id);
    expect_outcome(parse_json_text(operation_terminal_text(recovered->front(), false)).value(), expected);
  }
}

}  // namespace
}  // namespace tessarune
