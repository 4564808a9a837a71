// An approval that nobody answers, end to end: the real 60-second wait, once for a
// "command" and a durable operation asked at the same time.

#include <algorithm>

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

using ApprovalExpiry = ConnectedDevice;

TEST_F(ApprovalExpiry, AnUnansweredRequestExpiresOnBothRoads) {
  start_connected();
  set_policy("ask");
  std::size_t from = mark();
  worker().send(command_message("req-c", "get_device_info"));
  worker().send(dispatch_message("op-1", "req-o", "get_device_info"));
  std::optional<JsonValue> command_approval = wait_for_pending_approval("req-c", from);
  std::optional<JsonValue> operation_approval = wait_for_pending_approval("req-o", from);
  ASSERT_TRUE(command_approval && operation_approval);
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:waiting_approval"));

  // Nobody answers. The wait lasts 60 seconds; the bound here only keeps a hung
  // device from holding the test for ever.
  std::optional<WireMessage> result = worker().wait_for_result("req-c", 120s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, failed_envelope_text("req-c", kApprovalTimeout));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1", 120s);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(worker().kinds_of("op-1"),
            (std::vector<std::string>{"operation_accepted:created", "operation_state:waiting_approval",
                                      "operation_terminal:approval_expired"}));
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "approval_expired", "none",
                          failed_envelope_text("req-o", kApprovalTimeout,
                                               authorization_text("ask", "approval_expired", "interactive_approval")),
                          operation_error_text("APPROVAL_TIMEOUT", kApprovalTimeout)));

  const std::string timed_out = "error: Approval timed out after 60s for get_device_info";
  std::vector<PageEventLine> events = events_since(from);
  std::vector<std::string> entries = activities(events);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{timed_out, timed_out, kWaitingEntry, kWaitingEntry}));
  // The expired requests are gone from the page, and a late answer finds nothing.
  JsonValue last_state;
  for (const PageEventLine& event : events)
    if (event.name == "bridge-state") last_state = event.payload;
  EXPECT_TRUE(last_state["pending_approvals"].empty()) << last_state.dump();
  EXPECT_EQ(error_of(respond(*command_approval, "allow_once")), "Approval request not found or already handled");
  EXPECT_EQ(error_of(respond(*operation_approval, "allow_once")), "Approval request not found or already handled");
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
