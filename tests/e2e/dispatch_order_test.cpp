// Dispatches are recorded away from the session's thread, yet what the Worker sends
// after a dispatch, without waiting for its answer, is handled as if the dispatch had
// been recorded first: it sees the operation, and its answer comes after the
// dispatch's own.

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

class DispatchOrder : public ConnectedDevice {};

TEST_F(DispatchOrder, WhatFollowsADispatchSeesItAndIsAnsweredAfterIt) {
  start_connected();
  // The user is asked, so the operation stays pending while the burst is answered.
  set_policy("ask");
  const std::size_t from = mark();
  JsonValue refused = dispatch_message("op-2", "req-2", "get_device_info");
  refused["request_fingerprint"] = std::string(64, '0');
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  worker().send(control_message("ctl-1", "get", "op-1"));
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  worker().send(refused);
  worker().send(control_message("ctl-2", "get", "op-1"));

  std::optional<WireMessage> last = worker().wait_for_control_result("ctl-2");
  ASSERT_TRUE(last);
  std::optional<WireMessage> first = worker().wait_for_control_result("ctl-1");
  ASSERT_TRUE(first);
  for (const std::optional<WireMessage>& got : {first, last}) {
    EXPECT_EQ(got->json["ok"], true) << got->text;
    EXPECT_EQ(got->json["operation"]["operation_id"], "op-1") << got->text;
  }

  // The answers in the order of what they answer; the operation's own messages (its
  // waiting state) may come between them.
  std::vector<std::string> answers;
  for (const WireMessage& message : worker().messages()) {
    if (message.type() == "operation_accepted" || message.type() == "error")
      answers.push_back(message.type());
    else if (message.type() == "operation_control_result")
      answers.push_back(message.json.value("control_request_id", ""));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"operation_accepted", "ctl-1", "operation_accepted", "error", "ctl-2"}));

  // The operation runs once the user allows it.
  std::optional<JsonValue> approval = wait_for_pending_approval("req-1", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed");
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
