// get_device_info end to end on both request roads, from the test Worker through the
// headless driver's bridge and back: the "command" road answers one "result"; the
// durable road answers "operation_accepted", the operation's states and
// "operation_terminal". Under allow and deny, for an unknown action and for
// arguments refused before any family runs, and for a request dispatched twice.

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

// Plays the Worker against a connected process: each test calls start_connected(), sends messages,
// waits for the answer by request or operation id and compares message texts whole, so key order
// and spacing count as well. Where page events are checked for one request, mark() is taken before
// the send and events_since() is read after the answer. The text below goes to the page as it is
// and to the Worker behind a "USER_DENIED: " prefix.
const std::string kPolicyDenied = "Action 'get_device_info' is denied by your local desktop policy.";

using DeviceInfoRoads = ConnectedDevice;

TEST_F(DeviceInfoRoads, UnderAllowBothRoadsAnswerTheDeviceAndItsRoots) {
  start_connected();
  EXPECT_EQ(state()["config"]["permissions"]["get_device_info"], "allow") << "allow is the default";
  // Read once and spliced into both expected answers below, so the two roads are also held to the
  // same result as each other.
  const std::string info = device_info_text();

  // The mark has to come before the send; taken later, it could already lie behind events the
  // request caused.
  std::size_t from = mark();
  worker().send(command_message("req-cmd", "get_device_info"));
  std::optional<WireMessage> result = worker().wait_for_result("req-cmd");
  ASSERT_TRUE(result);
  // The info text goes in without quotes because the result is a JSON value inside the envelope,
  // not a string.
  EXPECT_EQ(result->text, R"({"ok":true,"request_id":"req-cmd","result":)" + info + R"(,"type":"result"})");
  EXPECT_EQ(event_summary(events_since(from)),
            (std::vector<std::string>{"bridge-state", "info: Inspected device capabilities & roots"}));

  // A fresh mark leaves out the first road's events. They have the same texts, so with the old
  // mark the list would hold four entries instead of two.
  from = mark();
  worker().send(dispatch_message("op-1", "req-op", "get_device_info"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  // Read only after the terminal message has arrived, so the accepted and running messages before
  // it are already in the list. The size is asserted because the next checks index into it.
  std::vector<WireMessage> messages = worker().messages_of("op-1");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, accepted_text("op-1", "req-op"));
  EXPECT_EQ(messages[1].text, state_text(messages[1], "running"));
  // The same envelope as on the command road, with the policy decision added in front as
  // "authorization".
  const std::string snapshot = R"({"authorization":)" + authorization_text("allow", "allowed", "base_policy") +
                               R"(,"ok":true,"request_id":"req-op","result":)" + info + R"(,"type":"result"})";
  // A completed operation has a literal null where a denied or failed one carries its error
  // object.
  EXPECT_EQ(terminal->text, terminal_text(*terminal, "completed", "none", snapshot, "null"));
  EXPECT_EQ(event_summary(events_since(from)),
            (std::vector<std::string>{"bridge-state", "info: Inspected device capabilities & roots"}));

  // Neither road asked the user anything.
  EXPECT_FALSE(any_approval_shown());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoRoads, UnderDenyBothRoadsRefuseWithThePolicyMessage) {
  start_connected();
  set_policy("deny");
  // Both roads must give this exact list. The error line comes before "bridge-state" here, while
  // under allow "bridge-state" comes first.
  const std::vector<std::string> denied_events = {"error: Blocked device info: " + kPolicyDenied, "bridge-state"};
  const std::string error = "USER_DENIED: " + kPolicyDenied;

  std::size_t from = mark();
  // An empty object is sent as parameters here, while the dispatch below leaves them out; both
  // forms get as far as the policy decision.
  worker().send(command_message("req-cmd", "get_device_info", JsonValue::object()));
  std::optional<WireMessage> result = worker().wait_for_result("req-cmd");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, failed_envelope_text("req-cmd", error));
  EXPECT_EQ(event_summary(events_since(from)), denied_events);

  from = mark();
  worker().send(dispatch_message("op-1", "req-op", "get_device_info"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(worker().kinds_of("op-1"),
            (std::vector<std::string>{"operation_accepted:created", "operation_terminal:denied"}))
      << "a denied operation never runs";
  // The error text appears twice, in the failed envelope and in the operation's own error, where
  // the code USER_DENIED also stands apart. The envelope carries the authorization because a
  // decision was taken.
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "denied", "none",
                          failed_envelope_text("req-op", error, authorization_text("deny", "denied", "base_policy")),
                          operation_error_text("USER_DENIED", error)));
  EXPECT_EQ(event_summary(events_since(from)), denied_events);

  EXPECT_FALSE(any_approval_shown());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoRoads, UnknownActionsAndRefusedArgumentsAnswerTheirExactTexts) {
  start_connected();
  struct Case {
    std::string action;
    // Without a value the message is built without parameters, which is a different case from an
    // empty object or array.
    std::optional<JsonValue> params;
    std::string error;
  };
  // Action names match exactly, so another letter case or a trailing space makes the name unknown.
  // With no parameters run_command gets a general message, but with only "cwd" it gets its own
  // COMMAND_REQUIRED code. A value of the wrong type counts as missing: the number 7 as task_id,
  // or an array in place of the parameters.
  const std::vector<Case> cases = {
      {"delete_everything", std::nullopt, "Unsupported action 'delete_everything'"},
      {"Get_Device_Info", std::nullopt, "Unsupported action 'Get_Device_Info'"},
      {"get_device_info ", std::nullopt, "Unsupported action 'get_device_info '"},
      {"", std::nullopt, "Unsupported action ''"},
      {"run_command", std::nullopt, "Missing parameters for run_command"},
      {"run_command", JsonValue{{"cwd", "/tmp"}}, "COMMAND_REQUIRED: Executable program name is required"},
      {"start_task", JsonValue{{"workspace_id", "ws_1"}}, "MISSING_ARGUMENT: 'workspace_id' and 'title' are required"},
      {"get_task_state", JsonValue{{"task_id", 7}}, "MISSING_ARGUMENT: 'task_id' is required"},
      {"get_retention_run", JsonValue::array(), "MISSING_ARGUMENT: run_id is required"},
      {"create_directory", JsonValue{{"path", "relative/dir"}},
       "INVALID_DIRECTORY_PATH: create_directory requires a non-empty absolute path"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The index gives "req-0" to "req-9". The action name would not do as an id, since run_command
    // occurs twice and the answer is looked up by id.
    const std::string request_id = "req-" + std::to_string(i);
    worker().send(command_message(request_id, c.action, c.params));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    ASSERT_TRUE(result) << c.action;
    EXPECT_EQ(result->text, failed_envelope_text(request_id, c.error)) << c.action;
  }

  // On the durable road the same texts end the operation as failed.
  std::size_t from = mark();
  worker().send(dispatch_message("op-x", "req-x", "delete_everything"));
  std::optional<WireMessage> unknown = worker().wait_for_terminal("op-x");
  ASSERT_TRUE(unknown);
  // The operation goes from accepted straight to failed, with no running state between.
  EXPECT_EQ(worker().kinds_of("op-x"),
            (std::vector<std::string>{"operation_accepted:created", "operation_terminal:failed"}));
  // An unknown name may have side effects; no decision was taken, so none is attached.
  const std::string unsupported = "Unsupported action 'delete_everything'";
  // This text has no code in front, and the operation's error code is EXECUTION_FAILED. The
  // start_task refusal below begins with MISSING_ARGUMENT, and that is its code.
  EXPECT_EQ(unknown->text, terminal_text(*unknown, "failed", "possible", failed_envelope_text("req-x", unsupported),
                                         operation_error_text("EXECUTION_FAILED", unsupported)));
  EXPECT_TRUE(event_summary(events_since(from)).empty()) << "an unknown action reports nothing to the page";

  worker().send(dispatch_message("op-t", "req-t", "start_task", {{"workspace_id", "ws_1"}}));
  std::optional<WireMessage> refused = worker().wait_for_terminal("op-t");
  ASSERT_TRUE(refused);
  const std::string error = "MISSING_ARGUMENT: 'workspace_id' and 'title' are required";
  EXPECT_EQ(refused->text, terminal_text(*refused, "failed", "possible", failed_envelope_text("req-t", error),
                                         operation_error_text("MISSING_ARGUMENT", error)));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(DeviceInfoRoads, TheSameDispatchTwiceRunsTheActionOnce) {
  start_connected();
  // Kept in a variable so that the second send is the very same message, with the same operation
  // id, request id and parameters.
  const JsonValue dispatch = dispatch_message("op-1", "req-1", "get_device_info");
  worker().send(dispatch);
  std::optional<WireMessage> first = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(first);

  // Answered from the stored record: the same terminal message, and nothing runs.
  worker().send(dispatch);
  // The last argument makes the wait look past the terminal message already received; otherwise
  // the first one would satisfy it at once.
  std::optional<WireMessage> second = worker().wait_for_terminal("op-1", 20s, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, first->text);
  // The repeat adds one terminal message only, with no second acceptance and no second running
  // state.
  EXPECT_EQ(worker().kinds_of("op-1"),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:running",
                                      "operation_terminal:completed", "operation_terminal:completed"}));

  // The same request id with other parameters is refused, and runs nothing either.
  JsonValue other = dispatch_message("op-2", "req-1", "get_device_info", {{"verbose", true}});
  worker().send(other);
  // Found by its type, because the refusal names neither the operation nor the request.
  std::optional<WireMessage> refused = worker().wait_for([](const WireMessage& m) { return m.type() == "error"; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, R"({"error":{"code":"OPERATION_ACCEPT_REJECTED","message":"IDEMPOTENCY_CONFLICT: )"
                           R"(request_id was already used with a different request fingerprint"},"type":"error"})");

  // Counted from the start of the run, so all three dispatches are covered: the first, its repeat
  // and the refused one.
  std::vector<PageEventLine> events = events_since(0);
  std::size_t runs = 0;
  for (const PageEventLine& event : events)
    runs += event.payload.value("message", "") == "Inspected device capabilities & roots" ? 1 : 0;
  EXPECT_EQ(runs, 1u);
  // The refusal comes before acceptance, so no message ever carries the id "op-2".
  EXPECT_TRUE(worker().messages_of("op-2").empty());
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
