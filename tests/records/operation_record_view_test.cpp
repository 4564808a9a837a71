/*
 * Checks the outward view of a stored operation, from building it out of the record to writing it
 * as JSON with sorted keys. The record keeps its result snapshot and error as JSON text, and
 * building the view parses them; a column that cannot be read is left out instead of failing the
 * whole view. Absent times are dropped as well, while durability is set by the view itself, as the
 * record has no such value to copy in these tests.
 */
#include "records/operation_record_view.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

// Device id, protocol version, fingerprint, workspace and task are filled in although the view
// does not show them; the exact texts below would reveal any of them leaking out.
OperationRecord stored_operation() {
  OperationRecord record;
  record.operation_id = "op-1";
  record.request_id = "req-1";
  record.device_id = "dev-1";
  record.action = "read_file";
  record.protocol_version = 1;
  record.authority = OperationAuthority::desktop;
  record.state = OperationState::queued;
  record.side_effect_state = SideEffectState::none;
  record.created_at = 100;
  record.updated_at = 200;
  record.request_fingerprint = "abc";
  record.workspace_id = "ws_1";
  record.task_id = "task_1";
  return record;
}

// Runs both stages, building and writing, so a comparison covers the parsing of the stored columns
// too.
std::string view_text(const OperationRecord& record) {
  return to_json_text(serialize_operation_record(build_operation_record(record)));
}

TEST(OperationRecordView, PendingOperationLeavesOutAbsentKeys) {
  EXPECT_EQ(view_text(stored_operation()),
            R"({"action":"read_file","authority":"desktop","created_at":100,"durability":"persisted_authoritative",)"
            R"("operation_id":"op-1","request_id":"req-1","side_effect_state":"none","state":"queued",)"
            R"("updated_at":200})");
}

TEST(OperationRecordView, FinishedOperationHasEveryKeyInSortedOrder) {
  OperationRecord record = stored_operation();
  record.authority = OperationAuthority::control_plane;
  record.state = OperationState::failed;
  record.side_effect_state = SideEffectState::possible;
  record.started_at = 150;
  record.completed_at = 300;
  // The stored text is parsed and written anew, not pasted in: the outer spaces vanish and the
  // keys come out sorted. The details of the error below are reordered in the same way.
  record.result_snapshot_json = R"( {"type":"result","ok":false,"request_id":"req-1"} )";
  record.error_json = R"({"code":"X","message":"m","details":{"b":1,"a":2}})";
  EXPECT_EQ(view_text(record),
            R"({"action":"read_file","authority":"control_plane","completed_at":300,"created_at":100,)"
            R"("durability":"persisted_authoritative","error":{"code":"X","details":{"a":2,"b":1},"message":"m"},)"
            R"("operation_id":"op-1","request_id":"req-1","result":{"ok":false,"request_id":"req-1","type":"result"},)"
            R"("side_effect_state":"possible","started_at":150,"state":"failed","updated_at":200})");
}

// How the stored snapshot and error columns show in the view.
TEST(OperationRecordView, StoredColumnsThatDoNotParseAreLeftOut) {
  // One row pairs the two stored columns with what the view should show for each, so that a bad
  // value in one column can be told from its effect on the other.
  struct Case {
    std::optional<std::string> result_snapshot_json;
    std::optional<std::string> error_json;
    std::string expected_result;  // "-" when the key is left out
    std::string expected_error;
  };
  // A snapshot of null is valid JSON and shows as null, which is not the same as a left-out key;
  // trailing text as in {}x makes the whole column unreadable. The error column must also have the
  // right shape: a two-element array or an object without message is dropped, while unknown keys
  // and null details are tolerated.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "-", "-"},
      {"null", std::nullopt, "null", "-"},
      {"{}x", std::nullopt, "-", "-"},
      {"not json", std::nullopt, "-", "-"},
      {"[1,2.5,\"a\"]", std::nullopt, "[1,2.5,\"a\"]", "-"},
      {std::nullopt, R"({"code":"C","message":"m","details":null})", "-", R"({"code":"C","message":"m"})"},
      {std::nullopt, R"({"code":"C","message":"m","other":1})", "-", R"({"code":"C","message":"m"})"},
      {std::nullopt, R"(["C","m"])", "-", "-"},
      {std::nullopt, R"(["C","m",null])", "-", R"({"code":"C","message":"m"})"},
      {std::nullopt, R"({"code":"C"})", "-", "-"},
      {std::nullopt, "", "-", "-"},
  };
  for (const Case& c : cases) {
    OperationRecord record = stored_operation();
    record.result_snapshot_json = c.result_snapshot_json;
    record.error_json = c.error_json;
    JsonValue view = serialize_operation_record(build_operation_record(record));
    // Adds both inputs to a failure message, because the rows share the same assertions and would
    // otherwise be hard to tell apart.
    SCOPED_TRACE(c.result_snapshot_json.value_or("<none>") + " / " + c.error_json.value_or("<none>"));
    // Presence is asked first so that a missing key becomes "-" and cannot be confused with a
    // stored null.
    EXPECT_EQ(view.contains("result") ? to_json_text(view["result"]) : "-", c.expected_result);
    EXPECT_EQ(view.contains("error") ? to_json_text(view["error"]) : "-", c.expected_error);
    EXPECT_EQ(view["durability"], "persisted_authoritative");
  }
}

TEST(OperationRecordView, CopiesTheRecordFields) {
  OperationRecord record = stored_operation();
  // A negative time passes through unchanged, which shows that the member is signed and that the
  // view does not clamp or drop it.
  record.started_at = -5;
  OperationRecordView view = build_operation_record(record);
  EXPECT_EQ(view.operation_id, "op-1");
  EXPECT_EQ(view.request_id, "req-1");
  EXPECT_EQ(view.action, "read_file");
  EXPECT_EQ(view.state, OperationState::queued);
  EXPECT_EQ(view.started_at, -5);
  EXPECT_FALSE(view.completed_at);
  EXPECT_EQ(view.durability, "persisted_authoritative");
  EXPECT_EQ(to_json_text(serialize_operation_record(view)["started_at"]), "-5");
}

}  // namespace
}  // namespace tessarune
