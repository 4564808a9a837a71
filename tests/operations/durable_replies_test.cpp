// The order of flushes and replies, with the flusher's syncs held back by the test:
// every reply that tells the Worker of a stored state (accepted, state, terminal,
// control) leaves only once the commit behind it is flushed, and an action with side
// effects starts only once its running state is.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "operations/road_harness.h"
#include "permissions/approval_registry.h"
#include "support/controlled_syncs.h"

namespace tessarune::test {
namespace {

using enum OperationState;

// While held, every sync of the flusher waits; released, they all go through.
using HeldFlushes = testing::ControlledSyncs;

// The store's word on an operation, read past the replies.
std::optional<OperationState> stored_state(const RoadHarness& road, const std::string& operation_id) {
  Result<std::optional<OperationRecord>> stored = road.coordinator()->store()->get_operation(operation_id);
  if (!stored || !*stored) return std::nullopt;
  return (*stored)->state;
}

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 4000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

bool wait_for_stored(const RoadHarness& road, const std::string& operation_id, OperationState state) {
  return eventually([&] { return stored_state(road, operation_id) == state; });
}

bool is_message(const JsonValue& message, const std::string& kind, const std::string& id) {
  const std::string type = RoadHarness::json_type(message);
  const std::string state = message.value("state", "");
  const std::string about =
      type == "operation_control_result" ? message.value("control_request_id", "") : message.value("operation_id", "");
  return about == id && (type == kind || type + ":" + state == kind);
}

std::size_t count_of(const RoadHarness& road, const std::string& kind, const std::string& id) {
  std::size_t count = 0;
  for (const JsonValue& message : road.messages()) count += is_message(message, kind, id) ? 1 : 0;
  return count;
}

// Lets everything started so far run to its end (every gate open) and waits until no
// request task runs: every reply they make has been queued by then.
bool settle_everything(RoadHarness& road) {
  road.actions->open_all();
  return road.host->tasks().wait_until_idle(30s);
}

// A dispatch the device refuses at once, with an error that needs no flush: queued
// after the replies of every earlier request that has been queued.
JsonValue refused_dispatch() {
  JsonValue refused = dispatch_message("op-refused", "req-refused", "get_device_info");
  refused["protocol_version"] = 2;
  return refused;
}
bool is_refusal(const JsonValue& message) {
  return RoadHarness::json_type(message) == "error" &&
         message.dump().find("Unsupported protocol version") != std::string::npos;
}

// Four operations that hold every slot until their gate opens, dispatched while
// flushes go through.
void fill_the_slots(RoadHarness& road) {
  for (int i = 1; i <= 4; ++i) {
    const std::string id = "busy-" + std::to_string(i);
    road.send(dispatch_message(id, "req-" + id, "read_file", {{"path", "/tmp/" + id}, {"gate", "busy"}}));
    ASSERT_TRUE(road.wait_for_state(id, "running"));
  }
}

struct Case {
  std::string name;
  // Done while flushes go through, before they are held.
  std::function<void(RoadHarness&)> before = [](RoadHarness&) {};
  // Done while flushes are held; answers once the store holds what the reply reports.
  std::function<bool(RoadHarness&)> commit;
  // The reply that must wait: its kind ("operation_accepted", "operation_state:queued",
  // "operation_control_result") and the operation (or control request) it is about;
  // `count` of them must have arrived after the release.
  std::string kind;
  std::string about;
  std::size_t count = 1;
  // Done after the commit: lets what it started end, so that the reply has been queued.
  std::function<bool(RoadHarness&)> settle = settle_everything;
};

TEST(DurableReplies, NoReplyLeavesBeforeTheCommitItReportsIsFlushed) {
  const JsonValue gated = {{"gate", "g"}};
  const std::vector<Case> cases = {
      {.name = "accepted for a new operation",
       .commit =
           [&](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info", gated));
             return wait_for_stored(road, "op-1", running);
           },
       .kind = "operation_accepted",
       .about = "op-1"},
      {.name = "running",
       .commit =
           [&](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info", gated));
             return wait_for_stored(road, "op-1", running);
           },
       .kind = "operation_state:running",
       .about = "op-1"},
      {.name = "terminal",
       .commit =
           [](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info"));
             return wait_for_stored(road, "op-1", completed);
           },
       .kind = "operation_terminal",
       .about = "op-1"},
      {.name = "queued behind the device limit",
       .before = fill_the_slots,
       .commit =
           [](RoadHarness& road) {
             road.send(dispatch_message("op-5", "req-5", "read_file", {{"path", "/tmp/op-5"}}));
             return wait_for_stored(road, "op-5", queued);
           },
       .kind = "operation_state:queued",
       .about = "op-5",
       // Refused a slot before the slots are freed, so that it reports queued.
       .settle =
           [](RoadHarness& road) {
             return eventually([&] {
                      return std::ranges::any_of(road.scheduler_state().waiting,
                                                 [](const QueueEntry& entry) { return entry.operation_id == "op-5"; });
                    }) &&
                    settle_everything(road);
           }},
      {.name = "waiting for approval",
       .commit =
           [](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info", {{"ask", true}}));
             return wait_for_stored(road, "op-1", waiting_approval);
           },
       .kind = "operation_state:waiting_approval",
       .about = "op-1",
       // The user says no: the operation ends.
       .settle =
           [](RoadHarness& road) {
             std::vector<ApprovalRequest> pending;
             return eventually([&] { return !(pending = list_pending_approvals(*road.state.approvals)).empty(); }) &&
                    answer_pending_approval(*road.state.approvals, pending[0].approval_id, ApprovalDecision::deny) &&
                    settle_everything(road);
           }},
      {.name = "approved",
       .before =
           [](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info", {{"ask", true}, {"gate", "g"}}));
             ASSERT_TRUE(road.wait_for_state("op-1", "waiting_approval"));
           },
       .commit =
           [](RoadHarness& road) {
             std::vector<ApprovalRequest> pending = list_pending_approvals(*road.state.approvals);
             return pending.size() == 1 &&
                    answer_pending_approval(*road.state.approvals, pending[0].approval_id,
                                            ApprovalDecision::allow_once) &&
                    wait_for_stored(road, "op-1", running);
           },
       .kind = "operation_state:approved",
       .about = "op-1"},
      {.name = "the same dispatch again, still running",
       .commit =
           [&](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info", gated));
             if (!wait_for_stored(road, "op-1", running)) return false;
             road.send(dispatch_message("op-1", "req-1", "get_device_info", gated));
             return true;
           },
       .kind = "operation_accepted",
       .about = "op-1",
       .count = 2,
       // The second dispatch is answered while the first one still runs: a command
       // after it starts only once its task has ended.
       .settle =
           [](RoadHarness& road) {
             road.send(JsonValue{{"type", "command"}, {"request_id", "probe"}, {"action", "get_device_info"}});
             return eventually([&] { return road.actions->calls("probe") == 1; }) && settle_everything(road);
           }},
      {.name = "the same dispatch again, finished",
       .commit =
           [](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info"));
             if (!wait_for_stored(road, "op-1", completed)) return false;
             road.send(dispatch_message("op-1", "req-1", "get_device_info"));
             return true;
           },
       .kind = "operation_terminal",
       .about = "op-1",
       .count = 2},
      {.name = "a control get",
       .commit =
           [](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info"));
             if (!wait_for_stored(road, "op-1", completed)) return false;
             road.send(control_message("ctl-1", "get", "op-1"));
             return true;
           },
       .kind = "operation_control_result",
       .about = "ctl-1"},
      {.name = "a control cancel",
       .before =
           [](RoadHarness& road) {
             fill_the_slots(road);
             road.send(dispatch_message("op-5", "req-5", "read_file", {{"path", "/tmp/op-5"}}));
             ASSERT_TRUE(road.wait_for_state("op-5", "queued"));
           },
       .commit =
           [](RoadHarness& road) {
             road.send(control_message("ctl-1", "cancel", "op-5"));
             return wait_for_stored(road, "op-5", cancelled);
           },
       .kind = "operation_control_result",
       .about = "ctl-1"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Held: the reply waits, and leaves once the flush goes through.
      HeldFlushes flushes;
      RoadHarness road;
      c.before(road);
      flushes.hold();
      ASSERT_TRUE(c.commit(road));
      ASSERT_TRUE(c.settle(road));
      EXPECT_EQ(count_of(road, c.kind, c.about), 0u) << "sent before its commit was flushed";
      flushes.release();
      ASSERT_TRUE(eventually([&] { return count_of(road, c.kind, c.about) >= c.count; }));
    }
    {
      // Failing: the reply never leaves. A later reply that needs no flush arrives, and
      // the reply, queued before it, would have arrived first had it not waited.
      HeldFlushes flushes;
      RoadHarness road;
      c.before(road);
      flushes.fail_with("fdatasync failed: Input/output error");
      ASSERT_TRUE(c.commit(road));
      ASSERT_TRUE(c.settle(road));
      road.send(refused_dispatch());
      ASSERT_TRUE(road.wait_for(is_refusal));
      EXPECT_EQ(count_of(road, c.kind, c.about), 0u) << "sent although its commit was never flushed";
    }
  }
}

TEST(DurableReplies, AnActionWithSideEffectsStartsOnlyOnceRunningIsFlushed) {
  HeldFlushes flushes;
  RoadHarness road;
  const std::shared_ptr<CommitFlusher> flusher = road.coordinator()->store()->flusher();
  ASSERT_TRUE(flusher);
  const std::uint64_t asked_before = flusher->requested_at_once();
  flushes.hold();
  // Each action, once judged, waits at its gate: that it got there shows it started.
  road.send(dispatch_message("op-1", "req-1", "write_file", {{"path", "/tmp/op-1"}, {"gate", "write"}}));
  road.send(dispatch_message("op-2", "req-2", "read_file", {{"path", "/tmp/op-2"}, {"gate", "read"}}));
  ASSERT_TRUE(wait_for_stored(road, "op-1", running));
  // The read needs no flush to start; the write asks for its running state's at once
  // (nothing else here does) and from then on waits for it.
  EXPECT_TRUE(road.actions->wait_for_waiting("read", 1));
  ASSERT_TRUE(eventually([&] { return flusher->requested_at_once() > asked_before; }));
  EXPECT_FALSE(road.actions->wait_for_waiting("write", 1, 0ms));
  EXPECT_TRUE(road.messages_of("op-1").empty());
  EXPECT_TRUE(road.messages_of("op-2").empty());

  flushes.release();
  EXPECT_TRUE(road.actions->wait_for_waiting("write", 1));
  road.actions->open_all();
  ASSERT_TRUE(road.wait_for_terminal("op-1"));
  ASSERT_TRUE(road.wait_for_terminal("op-2"));
  std::vector<std::string> kinds;
  for (const JsonValue& message : road.messages_of("op-1"))
    kinds.push_back(RoadHarness::json_type(message) + ":" + message.value("state", ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"operation_accepted:created", "operation_state:running",
                                             "operation_terminal:completed"}));
}

TEST(DurableReplies, WhatAFailedFlushCouldNotSecureIsNeverReported) {
  HeldFlushes flushes;
  RoadHarness road;
  flushes.fail_with("fdatasync failed: Input/output error");
  road.send(dispatch_message("op-1", "req-1", "get_device_info"));
  road.send(dispatch_message("op-2", "req-2", "write_file", {{"path", "/tmp/op-2"}, {"gate", "write"}}));
  ASSERT_TRUE(wait_for_stored(road, "op-1", completed));
  // The write's running state could not be made durable: the action never starts (a
  // started one would wait at its gate, and its task would not end).
  ASSERT_TRUE(eventually([&] {
    std::optional<OperationState> state = stored_state(road, "op-2");
    return state && is_terminal_operation_state(*state);
  }));
  ASSERT_TRUE(road.host->tasks().wait_until_idle(30s));
  EXPECT_FALSE(road.actions->wait_for_waiting("write", 1, 0ms));

  // Replies that need no flush still go out, past the dropped ones (every reply of
  // the two operations was queued before their tasks ended).
  road.send(dispatch_message("op-3", "req-3", "get_device_info", {{"x", 1}}));
  road.send(refused_dispatch());
  ASSERT_TRUE(road.wait_for(is_refusal));
  for (const JsonValue& message : road.messages())
    EXPECT_TRUE(RoadHarness::json_type(message) == "hello" || RoadHarness::json_type(message) == "error")
        << message.dump();
}

}  // namespace
}  // namespace tessarune::test
