/*
 * Checks the exact text of the three messages about an operation: accepted, state change and
 * terminal. Each begins with its type and then follows a fixed key order, so the strings pin order
 * as well as content. The messages differ in how they treat missing data: the state message drops
 * absent keys, whereas the terminal one keeps error as null and drops only the absent results.
 * Each test reuses one message object and alters it between comparisons, so later expectations
 * build on earlier assignments.
 */
#include "records/operation_messages.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

TEST(OperationMessages, Accepted) {
  OperationAcceptedMessage message;
  message.protocol_version = 1;
  message.operation_id = "op-1";
  message.request_id = "req-1";
  message.state = OperationState::created;
  // A millisecond-sized timestamp does not fit in 32 bits, so this also shows that the number is
  // written whole and without an exponent.
  message.accepted_at = 1700000000000;
  EXPECT_EQ(serialize_operation_accepted_message(message),
            R"({"type":"operation_accepted","protocol_version":1,"operation_id":"op-1","request_id":"req-1",)"
            R"("state":"created","accepted_at":1700000000000})");
}

TEST(OperationMessages, StateLeavesOutAbsentKeys) {
  OperationStateMessage message;
  // The protocol version is not set here, yet the expected text holds 1, which comes from the
  // default of the message type.
  message.operation_id = "op-1";
  message.state = OperationState::waiting_approval;
  message.updated_at = 5;
  EXPECT_EQ(serialize_operation_state_message(message),
            R"({"type":"operation_state","protocol_version":1,"operation_id":"op-1","state":"waiting_approval",)"
            R"("updated_at":5})");
  message.state = OperationState::queued;
  message.side_effect_state = SideEffectState::none;
  message.queue_reason = "resource_locked";
  message.blocked_by_operation_id = "op-0";
  message.resource_key = "path:/w/a";
  EXPECT_EQ(serialize_operation_state_message(message),
            R"({"type":"operation_state","protocol_version":1,"operation_id":"op-1","state":"queued",)"
            R"("updated_at":5,"side_effect_state":"none","queue_reason":"resource_locked",)"
            R"("blocked_by_operation_id":"op-0","resource_key":"path:/w/a"})");
  // Clearing the two queue members removes their keys again, while side_effect_state and
  // resource_key, still set from the step before, stay. The writer looks at each member by itself
  // and does not derive the keys from the state.
  message.queue_reason.reset();
  message.blocked_by_operation_id.reset();
  message.state = OperationState::running;
  EXPECT_EQ(serialize_operation_state_message(message),
            R"({"type":"operation_state","protocol_version":1,"operation_id":"op-1","state":"running",)"
            R"("updated_at":5,"side_effect_state":"none","resource_key":"path:/w/a"})");
}

TEST(OperationMessages, TerminalWritesErrorAlwaysAndResultsOnlyWhenPresent) {
  OperationTerminalMessage message;
  message.operation_id = "op-1";
  message.state = OperationState::interrupted;
  message.side_effect_state = SideEffectState::possible;
  message.completed_at = 9;
  EXPECT_EQ(serialize_operation_terminal_message(message),
            R"({"type":"operation_terminal","protocol_version":1,"operation_id":"op-1","state":"interrupted",)"
            R"("side_effect_state":"possible","completed_at":9,"error":null})");

  // A member holding a JSON null is present, so its key is written with null. That differs from
  // the unset members above, whose keys were missing, and a check for null instead of presence
  // would merge the two cases.
  message.result_snapshot = JsonValue(nullptr);
  message.result = JsonValue(nullptr);
  EXPECT_EQ(serialize_operation_terminal_message(message),
            R"({"type":"operation_terminal","protocol_version":1,"operation_id":"op-1","state":"interrupted",)"
            R"("side_effect_state":"possible","completed_at":9,"result_snapshot":null,"result":null,"error":null})");

  message.state = OperationState::failed;
  message.result_snapshot = JsonValue::parse(R"({"type":"result","ok":false})");
  // Both keys are written in full even when they carry the same value; neither stands in for the
  // other.
  message.result = message.result_snapshot;
  message.error = OperationError{"OPERATION_INTERRUPTED", "Desktop process restart occurred during operation execution",
                                 JsonValue::parse(R"({"b":[],"a":{}})")};
  // Two orders meet in this text: message and error keys keep their fixed order, with details
  // last, while the embedded JSON values are sorted, so ok comes before type and a before b.
  EXPECT_EQ(serialize_operation_terminal_message(message),
            R"({"type":"operation_terminal","protocol_version":1,"operation_id":"op-1","state":"failed",)"
            R"("side_effect_state":"possible","completed_at":9,"result_snapshot":{"ok":false,"type":"result"},)"
            R"("result":{"ok":false,"type":"result"},"error":{"code":"OPERATION_INTERRUPTED",)"
            R"("message":"Desktop process restart occurred during operation execution","details":{"a":{},"b":[]}}})");
}

}  // namespace
}  // namespace tessarune
