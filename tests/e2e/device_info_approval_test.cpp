// get_device_info under the ask policy end to end: the request shows on the page's
// state, the user answers through the driver, and both request roads carry the
// outcome back to the test Worker. Answers allow_once, allow_session (and its
// revocation) and deny, and a disconnect while the user is asked.

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

const std::string kUserDenied = "USER_DENIED: Action was denied by user on the local device.";
const std::string kInspected = "info: Inspected device capabilities & roots";

class DeviceInfoApproval : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    set_policy("ask");
  }

  // The page's events of one call that asked the user and was answered through the
  // driver, from line `from` on: the call's activity entries, and its "bridge-state"
  // events (before the wait, after it, after a session grant, at the end of the
  // decision) together with the answer's own, in whatever order they interleave.
  void expect_asked_call_events(std::size_t from, const std::string& outcome, std::size_t states) {
    std::vector<PageEventLine> events = events_since(from);
    std::vector<std::string> entries = activities(events);
    std::vector<std::string> expected = {kWaitingEntry, outcome};
    if (outcome.starts_with("info: ")) expected.push_back(kInspected);
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(events.size() - entries.size(), states) << "bridge-state events";
  }

  // The "bridge-state" events from line `from` on.
  std::vector<JsonValue> bridge_states_since(std::size_t from) const {
    std::vector<JsonValue> states;
    std::vector<JsonValue> lines = process_->lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].is_object() && lines[i].value("event", "") == "bridge-state") states.push_back(lines[i]["payload"]);
    return states;
  }
};

TEST_F(DeviceInfoApproval, AllowOnceLetsOneCallThroughOnEachRoad) {
  std::size_t from = mark();
  worker().send(command_message("req-c", "get_device_info"));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-c", from);
  ASSERT_TRUE(approval);
  const std::string id = (*approval)["approval_id"];
  EXPECT_EQ(id.size(), 36u);
  JsonValue expected = {{"approval_id", id},
                        {"request_id", "req-c"},
                        {"capability", "get_device_info"},
                        {"tool_name", "get_device_info"},
                        {"target", "Device Info"},
                        {"scope", {{"type", "device"}}},
                        {"requester_login", kLogin},
                        {"is_mutation", false},
                        {"created_at", (*approval)["created_at"]}};
  for (const char* detail : {"diff_preview", "added_lines", "removed_lines", "change_size_bytes", "command_line",
                             "resolved_binary", "binary_sha256", "binary_size", "binary_mtime", "binary_inode", "cwd",
                             "risk_level", "timeout_secs"})
    expected[detail] = nullptr;
  EXPECT_EQ(*approval, expected);
  EXPECT_TRUE((*approval)["created_at"].is_number_integer());
  EXPECT_FALSE(worker().wait_for_result("req-c", 0ms)) << "no answer goes to the Worker while the user is asked";

  // A root added while the user decides is in the answer: it reads the settings then.
  std::filesystem::create_directories(work_dir() / "second root");
  ok_of(process_->call("add_allowed_root", {{"path", (work_dir() / "second root").string()}}));
  JsonValue answered = ok_of(respond(*approval, "allow_once"));
  EXPECT_TRUE(answered["pending_approvals"].empty());
  EXPECT_TRUE(answered["session_grants"].empty());
  std::optional<WireMessage> result = worker().wait_for_result("req-c");
  ASSERT_TRUE(result);
  ASSERT_EQ(allowed_roots().size(), 2u);
  EXPECT_EQ(result->text, device_info_envelope_text("req-c"));
  expect_asked_call_events(from, "info: Approved once: get_device_info", 4);
  EXPECT_EQ(error_of(respond(*approval, "allow_once")), "Approval request not found or already handled");

  // The durable road is asked again: allow_once left no grant.
  from = mark();
  worker().send(dispatch_message("op-1", "req-o", "get_device_info"));
  approval = wait_for_pending_approval("req-o", from);
  ASSERT_TRUE(approval);
  std::optional<WireMessage> waiting = worker().wait_for_operation("op-1", "operation_state:waiting_approval");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->text, state_text(*waiting, "waiting_approval"));
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(worker().kinds_of("op-1"),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:waiting_approval",
                                      "operation_state:approved", "operation_state:running",
                                      "operation_terminal:completed"}));
  std::vector<WireMessage> messages = worker().messages_of("op-1");
  EXPECT_EQ(messages[2].text, state_text(messages[2], "approved"));
  EXPECT_EQ(messages[3].text, state_text(messages[3], "running"));
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "completed", "none",
                          device_info_envelope_text("req-o", authorization_text("ask", "allowed", "user_approval")),
                          "null"));
  expect_asked_call_events(from, "info: Approved once: get_device_info", 4);

  JsonValue after = state();
  EXPECT_TRUE(after["pending_approvals"].empty());
  EXPECT_TRUE(after["session_grants"].empty());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoApproval, AllowSessionGrantsOnceUntilTheGrantIsRevoked) {
  std::size_t from = mark();
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-1", from);
  ASSERT_TRUE(approval);
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:waiting_approval"));

  // The decision's letter case does not matter.
  std::size_t answer_mark = mark();
  JsonValue answered = ok_of(respond(*approval, "Allow_Session"));
  ASSERT_EQ(answered["session_grants"].size(), 1u);
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "completed", "none",
                          device_info_envelope_text("req-1", authorization_text("ask", "allowed", "user_approval")),
                          "null"));
  expect_asked_call_events(from, "info: Granted for session: get_device_info", 5);

  // One grant, for the device, in every state from the answer on: the page's answer and
  // the call's own grant are one.
  std::vector<JsonValue> states = bridge_states_since(answer_mark);
  ASSERT_FALSE(states.empty());
  for (const JsonValue& snapshot : states) EXPECT_EQ(snapshot["session_grants"].size(), 1u) << snapshot.dump();
  JsonValue grants = state()["session_grants"];
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["capability"], "get_device_info");
  EXPECT_EQ(grants[0]["scope"], JsonValue({{"type", "device"}}));
  EXPECT_FALSE(grants[0].contains("approved_constituents"));

  // The next calls on both roads are not asked.
  from = mark();
  worker().send(command_message("req-2", "get_device_info"));
  std::optional<WireMessage> result = worker().wait_for_result("req-2");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, device_info_envelope_text("req-2"));
  worker().send(dispatch_message("op-3", "req-3", "get_device_info"));
  terminal = worker().wait_for_terminal("op-3");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(worker().kinds_of("op-3"), (std::vector<std::string>{"operation_accepted:created",
                                                                 "operation_state:running",
                                                                 "operation_terminal:completed"}));
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "completed", "none",
                          device_info_envelope_text("req-3", authorization_text("ask", "allowed", "session_grant")),
                          "null"));
  EXPECT_EQ(activities(events_since(from)), (std::vector<std::string>{kInspected, kInspected}));
  for (const JsonValue& snapshot : bridge_states_since(from)) EXPECT_TRUE(snapshot["pending_approvals"].empty());

  // Revoked, the grant is gone from the state and the next call asks again.
  from = mark();
  JsonValue revoked = ok_of(process_->call("revoke_session_grant", {{"grantId", grants[0]["id"]}}));
  EXPECT_TRUE(revoked["session_grants"].empty());
  ASSERT_TRUE(process_->wait_for_event(
      "bridge-state", [](const JsonValue& state) { return state["session_grants"].empty(); }, 10s, from));
  worker().send(command_message("req-4", "get_device_info"));
  approval = wait_for_pending_approval("req-4", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "ALLOW_ONCE"));
  result = worker().wait_for_result("req-4");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, device_info_envelope_text("req-4"));
  EXPECT_TRUE(state()["session_grants"].empty());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoApproval, TwoSessionAnswersForTheDeviceLeaveOneGrant) {
  std::size_t from = mark();
  worker().send(command_message("req-a", "get_device_info"));
  worker().send(command_message("req-b", "get_device_info"));
  std::optional<JsonValue> first = wait_for_pending_approval("req-a", from);
  std::optional<JsonValue> second = wait_for_pending_approval("req-b", from);
  ASSERT_TRUE(first && second);

  ok_of(respond(*first, "allow_session"));
  ASSERT_TRUE(worker().wait_for_result("req-a"));
  JsonValue earlier = state()["session_grants"];
  ASSERT_EQ(earlier.size(), 1u);
  EXPECT_EQ(state()["pending_approvals"].size(), 1u) << "the other call was asked before the grant";
  ok_of(respond(*second, "allow_session"));
  std::optional<WireMessage> result = worker().wait_for_result("req-b");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, device_info_envelope_text("req-b"));
  JsonValue later = state()["session_grants"];
  ASSERT_EQ(later.size(), 1u);
  EXPECT_NE(later[0]["id"], earlier[0]["id"]) << "the later grant replaced the earlier one";
  EXPECT_EQ(later[0]["scope"], JsonValue({{"type", "device"}}));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoApproval, ManyCallsAskedAtOnceEachGetTheirOwnAnswer) {
  // More operations than the device runs at once: approved ones are admitted again.
  constexpr int kEach = 8;
  std::size_t from = mark();
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    worker().send(command_message("req-c" + n, "get_device_info"));
    worker().send(dispatch_message("op-" + n, "req-o" + n, "get_device_info"));
  }
  std::vector<JsonValue> approvals;
  for (int i = 0; i < kEach; ++i) {
    for (const std::string& request_id : {"req-c" + std::to_string(i), "req-o" + std::to_string(i)}) {
      std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
      ASSERT_TRUE(approval) << request_id;
      approvals.push_back(*approval);
    }
  }
  // Answered in reverse order: allow the even-numbered calls, deny the others.
  for (auto it = approvals.rbegin(); it != approvals.rend(); ++it) {
    const std::string request_id = (*it)["request_id"];
    const bool allow = (request_id.back() - '0') % 2 == 0;
    ok_of(respond(*it, allow ? "allow_once" : "deny"));
  }
  for (int i = 0; i < kEach; ++i) {
    const std::string n = std::to_string(i);
    const bool allowed = i % 2 == 0;
    std::optional<WireMessage> result = worker().wait_for_result("req-c" + n);
    ASSERT_TRUE(result) << n;
    EXPECT_EQ(result->text,
              allowed ? device_info_envelope_text("req-c" + n) : failed_envelope_text("req-c" + n, kUserDenied));
    std::optional<WireMessage> terminal = worker().wait_for_terminal("op-" + n);
    ASSERT_TRUE(terminal) << n;
    EXPECT_EQ(terminal->json["state"], allowed ? "completed" : "denied") << terminal->text;
    EXPECT_EQ(worker().messages_of("op-" + n).front().kind(), "operation_accepted:created");
  }
  EXPECT_TRUE(state()["pending_approvals"].empty());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoApproval, DenyRefusesTheCallOnEachRoad) {
  std::size_t from = mark();
  worker().send(command_message("req-c", "get_device_info"));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-c", from);
  ASSERT_TRUE(approval);
  // A decision that is none of the three is refused before the id is looked at.
  EXPECT_EQ(error_of(respond(*approval, "maybe")), "Invalid approval decision 'maybe'");
  EXPECT_EQ(error_of(process_->call("respond_approval", {{"approvalId", "no-such-id"}, {"decision", "deny"}})),
            "Approval request not found or already handled");
  ok_of(respond(*approval, "deny"));
  std::optional<WireMessage> result = worker().wait_for_result("req-c");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, failed_envelope_text("req-c", kUserDenied));
  expect_asked_call_events(from, "error: Denied by user: get_device_info", 4);

  from = mark();
  worker().send(dispatch_message("op-1", "req-o", "get_device_info"));
  approval = wait_for_pending_approval("req-o", from);
  ASSERT_TRUE(approval);
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:waiting_approval"));
  ok_of(respond(*approval, "deny"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(worker().kinds_of("op-1"),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:waiting_approval",
                                      "operation_terminal:denied"}));
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "denied", "none",
                          failed_envelope_text("req-o", kUserDenied, authorization_text("ask", "denied", "user_denial")),
                          operation_error_text("USER_DENIED", kUserDenied)));
  expect_asked_call_events(from, "error: Denied by user: get_device_info", 4);
  EXPECT_TRUE(state()["pending_approvals"].empty());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoApproval, ADispatchRepeatedWhileTheUserIsAskedAsksOnce) {
  std::size_t from = mark();
  const JsonValue dispatch = dispatch_message("op-1", "req-1", "get_device_info");
  worker().send(dispatch);
  std::optional<JsonValue> approval = wait_for_pending_approval("req-1", from);
  ASSERT_TRUE(approval);
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:waiting_approval"));

  worker().send(dispatch);
  std::optional<WireMessage> again = worker().wait_for_operation("op-1", "operation_accepted", 20s, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, accepted_text("op-1", "req-1", "waiting_approval"));
  EXPECT_EQ(state()["pending_approvals"].size(), 1u);

  ok_of(respond(*approval, "allow_once"));
  ASSERT_TRUE(worker().wait_for_terminal("op-1"));
  EXPECT_EQ(worker().kinds_of("op-1"),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:waiting_approval",
                                      "operation_accepted:waiting_approval", "operation_state:approved",
                                      "operation_state:running", "operation_terminal:completed"}));
  expect_asked_call_events(from, "info: Approved once: get_device_info", 4);
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoApproval, ADisconnectEndsTheWaitAtOnce) {
  std::size_t from = mark();
  worker().send(command_message("req-c", "get_device_info"));
  worker().send(dispatch_message("op-1", "req-o", "get_device_info"));
  ASSERT_TRUE(wait_for_pending_approval("req-c", from));
  ASSERT_TRUE(wait_for_pending_approval("req-o", from));
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:waiting_approval"));
  const std::size_t frames_before = worker().connection().frames().size();

  JsonValue disconnected = ok_of(process_->call("disconnect"));
  EXPECT_EQ(disconnected["connection_state"], "disconnected");
  EXPECT_TRUE(disconnected["pending_approvals"].empty());
  ASSERT_TRUE(process_->wait_for_event(
      "bridge-activity", [](const JsonValue& entry) { return entry["message"] == "Disconnected"; }, 30s, from));
  ASSERT_TRUE(worker().connection().wait_until_ended());

  // Both waits end as soon as the approvals are cancelled, well before their 60 seconds.
  auto timed_out = [](const JsonValue& entry) {
    return entry["message"] == "Approval timed out after 60s for get_device_info";
  };
  std::optional<std::size_t> first = process_->wait_for_event("bridge-activity", timed_out, 30s, from);
  ASSERT_TRUE(first);
  ASSERT_TRUE(process_->wait_for_event("bridge-activity", timed_out, 30s, *first + 1));

  // The connection was closing: whatever reached the Worker after the disconnect is
  // the cancelled calls' outcome, and the last frame is the device's close.
  std::vector<WorkerFrame> frames = worker().connection().frames_from(frames_before);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().kind, WorkerFrame::Kind::close);
  EXPECT_TRUE(frames.back().close_payload_empty);
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const std::string& text = frames[i].data;
    EXPECT_TRUE(text == R"({"type":"heartbeat"})" || text == failed_envelope_text("req-c", kApprovalTimeout) ||
                text.starts_with(R"({"type":"operation_terminal","protocol_version":1,"operation_id":"op-1",)"
                                 R"("state":"approval_expired")"))
        << text;
  }

  // Connected again, the Worker finds the operation ended with the time-out, and a
  // repeated dispatch is answered from the stored record.
  std::optional<WorkerLink> again = connect_link(1);
  ASSERT_TRUE(again);
  EXPECT_TRUE(state()["session_grants"].empty());
  ASSERT_TRUE(wait_for_stored_state(*again, "op-1", "approval_expired"));
  again->send(dispatch_message("op-1", "req-o", "get_device_info"));
  std::optional<WireMessage> terminal = again->wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "approval_expired", "none",
                          failed_envelope_text("req-o", kApprovalTimeout,
                                               authorization_text("ask", "approval_unavailable", "interactive_approval")),
                          operation_error_text("APPROVAL_TIMEOUT", kApprovalTimeout)));
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
