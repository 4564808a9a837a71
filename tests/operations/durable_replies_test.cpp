// The order of flushes and replies, with the flusher's syncs held back by the test:
// every reply that tells the Worker of a stored state (accepted, state, terminal,
// control) leaves only once the commit behind it is flushed, and an action with side
// effects starts only once its running state is.

#include <gtest/gtest.h>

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
       .about = "op-5"},
      {.name = "waiting for approval",
       .commit =
           [](RoadHarness& road) {
             road.send(dispatch_message("op-1", "req-1", "get_device_info", {{"ask", true}}));
             return wait_for_stored(road, "op-1", waiting_approval);
           },
       .kind = "operation_state:waiting_approval",
       .about = "op-1"},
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
       .count = 2},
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
    HeldFlushes flushes;
    RoadHarness road;
    c.before(road);
    flushes.hold();
    ASSERT_TRUE(c.commit(road));
    // Time enough for a reply that did not wait to arrive.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count_of(road, c.kind, c.about), 0u) << "sent before its commit was flushed";
    flushes.release();
    ASSERT_TRUE(eventually([&] { return count_of(road, c.kind, c.about) >= c.count; }));
    road.actions->open_all();
  }
}

TEST(DurableReplies, AnActionWithSideEffectsStartsOnlyOnceRunningIsFlushed) {
  HeldFlushes flushes;
  RoadHarness road;
  flushes.hold();
  // Each action, once judged, waits at its gate: that it got there shows it started.
  road.send(dispatch_message("op-1", "req-1", "write_file", {{"path", "/tmp/op-1"}, {"gate", "write"}}));
  road.send(dispatch_message("op-2", "req-2", "read_file", {{"path", "/tmp/op-2"}, {"gate", "read"}}));
  ASSERT_TRUE(wait_for_stored(road, "op-1", running));
  // The read needs no flush to start; the write waits for its running state's.
  EXPECT_TRUE(road.actions->wait_for_waiting("read", 1));
  EXPECT_FALSE(road.actions->wait_for_waiting("write", 1, 100ms));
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
  // The write's running state could not be made durable: the action never starts.
  ASSERT_TRUE(eventually([&] {
    std::optional<OperationState> state = stored_state(road, "op-2");
    return state && is_terminal_operation_state(*state);
  }));
  EXPECT_FALSE(road.actions->wait_for_waiting("write", 1, 10ms));

  // Replies that need no flush still go out, past the dropped ones.
  road.send(dispatch_message("op-3", "req-3", "get_device_info", {{"x", 1}}));
  JsonValue bad = dispatch_message("op-4", "req-4", "get_device_info");
  bad["protocol_version"] = 2;
  road.send(bad);
  ASSERT_TRUE(road.wait_for([](const JsonValue& m) { return RoadHarness::json_type(m) == "error"; }));
  for (const JsonValue& message : road.messages())
    EXPECT_TRUE(RoadHarness::json_type(message) == "hello" || RoadHarness::json_type(message) == "error")
        << message.dump();
}

}  // namespace
}  // namespace tessarune::test
