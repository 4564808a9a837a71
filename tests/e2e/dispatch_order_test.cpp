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
  // The user is asked, so the operation stays pending until it is cancelled.
  set_policy("ask");
  JsonValue refused = dispatch_message("op-2", "req-2", "get_device_info");
  refused["request_fingerprint"] = std::string(64, '0');
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  worker().send(control_message("ctl-1", "get", "op-1"));
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  worker().send(refused);
  worker().send(control_message("ctl-2", "cancel", "op-1"));

  std::optional<WireMessage> cancelled = worker().wait_for_control_result("ctl-2");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->json["operation"]["state"], "cancelled");
  std::optional<WireMessage> got = worker().wait_for_control_result("ctl-1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->json["ok"], true) << got->text;
  EXPECT_EQ(got->json["operation"]["operation_id"], "op-1") << got->text;

  // The answers in the order of what they answer; the operation's own messages
  // (its queued or waiting state) may come between them.
  std::vector<std::string> answers;
  for (const WireMessage& message : worker().messages()) {
    if (message.type() == "operation_accepted" || message.type() == "error")
      answers.push_back(message.type());
    else if (message.type() == "operation_control_result")
      answers.push_back(message.json.value("control_request_id", ""));
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"operation_accepted", "ctl-1", "operation_accepted", "error", "ctl-2"}));
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
