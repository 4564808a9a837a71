// Durable operations that end outside their tool call, end to end through the
// headless driver: cancelled by the Worker while the user is asked (the question is
// withdrawn), and left
// waiting by a process that was killed, which the next start reports.

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

class OperationEnd : public ConnectedDevice {
 protected:
  // Dispatches get_device_info under the ask policy and waits until the user is asked.
  std::optional<JsonValue> dispatch_asked(const std::string& operation_id, const std::string& request_id) {
    set_policy("ask");
    std::size_t from = mark();
    worker().send(dispatch_message(operation_id, request_id, "get_device_info"));
    std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
    EXPECT_TRUE(worker().wait_for_operation(operation_id, "operation_state:waiting_approval"));
    return approval;
  }
};

TEST_F(OperationEnd, ACancelWhileTheUserIsAskedEndsTheOperationWithoutRunningIt) {
  start_connected();
  std::size_t from = mark();
  std::optional<JsonValue> approval = dispatch_asked("op-1", "req-1");
  ASSERT_TRUE(approval);

  worker().send(control_message("ctl-1", "cancel", "op-1"));
  std::optional<WireMessage> control = worker().wait_for_control_result("ctl-1");
  ASSERT_TRUE(control);
  const JsonValue& operation = control->json["operation"];
  EXPECT_EQ(control->json["ok"], true);
  EXPECT_EQ(operation["state"], "cancelled");
  EXPECT_EQ(operation["side_effect_state"], "none");
  EXPECT_EQ(operation["error"], JsonValue({{"code", "CANCELLED"}, {"message", "Operation was cancelled before execution"}}));

  // The cancel withdraws the question: the waiting call ends as if nobody had
  // answered, and an answer that comes after it finds nothing.
  const std::string no_answer = "error: Approval timed out after 60s for get_device_info";
  ASSERT_TRUE(process_->wait_for_event(
      "bridge-activity", [&](const JsonValue& entry) { return "error: " + entry.value("message", "") == no_answer; },
      20s, from));
  EXPECT_TRUE(state()["pending_approvals"].empty());
  EXPECT_EQ(error_of(respond(*approval, "allow_once")), "Approval request not found or already handled");
  EXPECT_EQ(activities(events_since(from)), (std::vector<std::string>{kWaitingEntry, no_answer}));

  // The control's answer was the only word on the outcome; the store keeps it.
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(worker().kinds_of("op-1"),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:waiting_approval",
                                      "operation_terminal:cancelled"}));
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "cancelled", "none", std::nullopt,
                          operation_error_text("CANCELLED", "Operation was cancelled before execution")));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(OperationEnd, AQuestionOutlivesAConnectionTheWorkerClosed) {
  start_connected();
  std::optional<JsonValue> approval = dispatch_asked("op-1", "req-1");
  ASSERT_TRUE(approval);
  worker().connection().send_close();

  // The bridge reconnects by itself; only a disconnect by the user cancels questions.
  std::shared_ptr<WorkerConnection> second = worker_.wait_for_connection(1, 30s);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->wait_for_text(R"("type":"hello")"));
  WorkerLink again(second);
  std::size_t from = mark();
  JsonValue answered = ok_of(respond(*approval, "allow_once"));
  EXPECT_EQ(answered["connection_state"], "connected");
  ASSERT_TRUE(process_->wait_for_event(
      "bridge-activity",
      [](const JsonValue& entry) { return entry["message"] == "Inspected device capabilities & roots"; }, 20s,
      from));

  // The operation ran; its terminal message went to the connection it came on, which
  // is gone, so the new one learns the outcome from the stored record.
  ASSERT_TRUE(wait_for_stored_state(again, "op-1", "completed"));
  again.send(dispatch_message("op-1", "req-1", "get_device_info"));
  std::optional<WireMessage> terminal = again.wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(again.kinds_of("op-1"), (std::vector<std::string>{"operation_terminal:completed"}));
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "completed", "none",
                          device_info_envelope_text("req-1", authorization_text("ask", "allowed", "user_approval")),
                          "null"));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(OperationEnd, AnOperationLeftWaitingByAKilledProcessIsReportedOnceAfterTheRestart) {
  start_connected();
  ASSERT_TRUE(dispatch_asked("op-1", "req-1"));
  process_->kill();
  ASSERT_TRUE(worker().connection().wait_until_ended());

  std::optional<Restarted> after = restart_until_reconcile(1);
  ASSERT_TRUE(after);
  const WorkerLink& restarted = after->link;
  const WireMessage& page = after->reconcile;
  EXPECT_EQ(restarted.messages()[0].type(), "hello");
  EXPECT_EQ(page.json["has_more"], false);
  EXPECT_EQ(page.json["protocol_version"], 1);
  ASSERT_EQ(page.json["operations"].size(), 1u);
  const JsonValue& operation = page.json["operations"][0];
  EXPECT_EQ(operation["operation_id"], "op-1");
  EXPECT_EQ(operation["request_id"], "req-1");
  EXPECT_EQ(operation["action"], "get_device_info");
  EXPECT_EQ(operation["state"], "approval_expired");
  EXPECT_EQ(operation["side_effect_state"], "none");
  const std::string message = "Desktop process restart expired pending authorization";
  EXPECT_EQ(operation["error"], JsonValue({{"code", "APPROVAL_EXPIRED"}, {"message", message}}));
  EXPECT_TRUE(state()["pending_approvals"].empty()) << "the question died with the process";

  // A repeated dispatch is answered from the record; a later connection reports nothing.
  restarted.send(dispatch_message("op-1", "req-1", "get_device_info"));
  std::optional<WireMessage> terminal = restarted.wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->text, terminal_text(*terminal, "approval_expired", "none", std::nullopt,
                                          operation_error_text("APPROVAL_EXPIRED", message)));
  ok_of(process_->call("disconnect"));
  ASSERT_TRUE(restarted.connection().wait_until_ended());
  std::optional<WorkerLink> later = connect_link(2);
  ASSERT_TRUE(later);
  later->send(control_message("ctl-1", "get", "op-1"));
  ASSERT_TRUE(later->wait_for_control_result("ctl-1"));
  for (const WireMessage& m : later->messages()) EXPECT_NE(m.type(), "operation_reconcile");
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
