/*
 * Pins down the exact texts the bridge sends to the Worker and the pure functions behind them: the
 * hello, the names of allowed roots, the reconcile pages and the replies to operation controls.
 * Most expectations compare whole strings, so a changed key order, a new field or another error
 * wording fails here. No connection is opened; controls are parsed from text and answered directly
 * against a fake host that holds the operations.
 */
#include <gtest/gtest.h>

#include "bridge/bridge_messages.h"
#include "bridge/operation_control.h"
#include "bridge/reconcile_pages.h"
#include "records/json/record_reader.h"
#include "support/fake_bridge_host.h"

namespace tessarune {
namespace {

using testing::FakeBridgeHost;

// The second root, "/", has no last component and so covers the case where the name falls back to
// the path itself.
AppConfig sample_config() {
  AppConfig config;
  config.worker_url = "http://127.0.0.1:1";
  config.device_id = "8d6f2c9a-5b1e-4f3a-9c7d-2e4b6a8c0d1f";
  config.device_name = "Desk";
  config.allowed_roots = {"/home/me/work/app", "/"};
  return config;
}

OperationRecord sample_record(std::string id, OperationState state = OperationState::interrupted) {
  OperationRecord record;
  // The id is moved into the record first; request_id has to be built from the record's field,
  // since the parameter no longer holds a dependable value.
  record.operation_id = std::move(id);
  record.request_id = "req-" + record.operation_id;
  record.device_id = "device";
  record.action = "read_file";
  record.state = state;
  record.created_at = 10;
  record.updated_at = 20;
  return record;
}

// The keys come out in alphabetical order at each level, whatever order the builder fills them in.
// The platform is passed in, so the expected text does not depend on the machine running the test.
TEST(BridgeMessages, HelloCarriesTheDeviceWithItsKeysInOrder) {
  std::string hello = hello_message_text(sample_config(), DevicePlatform{"linux", "x86_64"});
  EXPECT_EQ(hello,
            R"({"allowed_roots":[{"name":"app","path":"/home/me/work/app"},{"name":"/","path":"/"}],)"
            R"("app_version":"0.1.60","arch":"x86_64","capabilities":["read_file","list_directory","search_files",)"
            R"("stat_file","get_device_info","get_workspace_authority","create_directory","create_file",)"
            R"("patch_file","write_file","run_command"],"device_id":"8d6f2c9a-5b1e-4f3a-9c7d-2e4b6a8c0d1f",)"
            R"("name":"Desk","operation_protocol":{"features":["durable_operations","idempotency",)"
            R"("operation_status","operation_cancel","bounded_result_snapshot"],"versions":[1]},)"
            R"("os":"linux","type":"hello"})");
  // Without roots the key stays and carries an empty array.
  AppConfig no_roots = sample_config();
  no_roots.allowed_roots.clear();
  EXPECT_NE(hello_message_text(no_roots, {"linux", "x86_64"}).find(R"("allowed_roots":[],)"), std::string::npos);
  EXPECT_EQ(heartbeat_message_text(), R"({"type":"heartbeat"})");
}

TEST(BridgeMessages, NamesAllowedRootsByTheirLastComponent) {
  // A trailing slash or "/." does not count as a component, so "/a/b/." gives "b". Where no
  // ordinary last component exists, as in "/", "/a/.." or ".", the whole text is the name. A
  // backslash does not separate: "C:\\work" stays whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/me/work/app", "app"}, {"/home/me/work/app/", "app"}, {"/a/b/.", "b"},       {"/", "/"},
      {"/a/..", "/a/.."},           {"relative", "relative"},      {"C:\\work", "C:\\work"}, {"", ""},
      {".", "."},
  };
  for (const auto& [root, name] : cases) EXPECT_EQ(allowed_root_name(root), name) << root;
}

// Pages are index ranges with an exclusive end, so 250 records give 0 to 100, 100 to 200 and 200
// to 250. Zero records give no page at all, and exactly 100 give one page with no empty page after
// it.
TEST(BridgeMessages, CutsTheReconcileListIntoPagesOfAHundred) {
  std::vector<ReconcilePage> pages = reconcile_pages(250);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].begin, 0u);
  EXPECT_EQ(pages[0].end, 100u);
  EXPECT_TRUE(pages[0].has_more);
  EXPECT_EQ(pages[1].end, 200u);
  EXPECT_TRUE(pages[1].has_more);
  EXPECT_EQ(pages[2].end, 250u);
  EXPECT_FALSE(pages[2].has_more);
  EXPECT_TRUE(reconcile_pages(0).empty());
  ASSERT_EQ(reconcile_pages(100).size(), 1u);
  EXPECT_FALSE(reconcile_pages(100)[0].has_more);

  // The caller states has_more; it is not worked out from the records. The device_id set in each
  // sample record does not appear in the message.
  std::vector<OperationRecord> records = {sample_record("op-1"), sample_record("op-2")};
  EXPECT_EQ(operation_reconcile_message_text(records, false),
            R"({"has_more":false,"operations":[)"
            R"({"action":"read_file","authority":"desktop","created_at":10,"durability":"persisted_authoritative",)"
            R"("operation_id":"op-1","request_id":"req-op-1","side_effect_state":"none","state":"interrupted",)"
            R"("updated_at":20},)"
            R"({"action":"read_file","authority":"desktop","created_at":10,"durability":"persisted_authoritative",)"
            R"("operation_id":"op-2","request_id":"req-op-2","side_effect_state":"none","state":"interrupted",)"
            R"("updated_at":20}],"protocol_version":1,"type":"operation_reconcile"})");
}

struct ControlCase {
  std::string message;
  std::string reply;
};

// The cases fix the order of the checks: protocol version, then identifiers, then the control
// name, then the lookup of the operation. A message wrong in two ways shows which check comes
// first: version 2 with the id "not valid!" is answered with the version error, and "nonsense"
// with an overlong operation id with the identifier error. The version must be the integer 1, so
// 1.0 and "1" are refused. Control names are case-sensitive.
TEST(OperationControl, AnswersEveryControlWithOneResult) {
  FakeBridgeHost host(sample_config());
  host.put_operation(sample_record("op-1", OperationState::running));
  // One operation id of 129 characters, too long to be accepted.
  const std::string long_id(129, 'a');
  const ControlCase cases[] = {
      {R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-1","control":"get","operation_id":"op-1"})",
       R"({"control_request_id":"c-1","ok":true,"operation":{"action":"read_file","authority":"desktop","created_at":10,)"
       R"("durability":"persisted_authoritative","operation_id":"op-1","request_id":"req-op-1","side_effect_state":"none",)"
       R"("state":"running","updated_at":20},"protocol_version":1,"type":"operation_control_result"})"},
      {R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-2","control":"get","operation_id":"op-9"})",
       R"({"control_request_id":"c-2","error":{"code":"OPERATION_NOT_FOUND","message":"Operation 'op-9' not found"},)"
       R"("ok":false,"protocol_version":1,"type":"operation_control_result"})"},
      {R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-3","control":"cancel","operation_id":"op-9"})",
       R"({"control_request_id":"c-3","error":{"code":"CANCEL_FAILED","message":"OPERATION_NOT_FOUND: Operation 'op-9' not found"},)"
       R"("ok":false,"protocol_version":1,"type":"operation_control_result"})"},
      {R"({"type":"operation_control","protocol_version":2,"control_request_id":"not valid!","control":"get","operation_id":"op-1"})",
       R"({"control_request_id":"not valid!","error":{"code":"INVALID_PROTOCOL_VERSION","message":"Unsupported protocol version; expected 1"},)"
       R"("ok":false,"protocol_version":1,"type":"operation_control_result"})"},
      {R"({"type":"operation_control","protocol_version":1.0,"control_request_id":"c-4","control":"get","operation_id":"op-1"})",
       R"({"control_request_id":"c-4","error":{"code":"INVALID_PROTOCOL_VERSION","message":"Unsupported protocol version; expected 1"},)"
       R"("ok":false,"protocol_version":1,"type":"operation_control_result"})"},
      {R"({"type":"operation_control","protocol_version":"1","control":"get","operation_id":"op-1"})",
       R"({"control_request_id":"","error":{"code":"INVALID_PROTOCOL_VERSION","message":"Unsupported protocol version; expected 1"},)"
       R"("ok":false,"protocol_version":1,"type":"operation_control_result"})"},
      {R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-5","control":"nonsense","operation_id":")" +
           long_id + R"("})",
       R"({"control_request_id":"c-5","error":{"code":"INVALID_IDENTIFIER","message":"Invalid control_request_id or operation_id"},)"
       R"("ok":false,"protocol_version":1,"type":"operation_control_result"})"},
      {R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-6","control":"GET","operation_id":"op-1"})",
       R"({"control_request_id":"c-6","error":{"code":"INVALID_CONTROL","message":"Unknown control action 'GET'"},)"
       R"("ok":false,"protocol_version":1,"type":"operation_control_result"})"},
  };
  for (const ControlCase& c : cases) {
    // Each message has to be valid JSON, so that a refusal comes from the control's own checks and
    // not from the parser.
    Result<JsonValue> message = parse_json_text(c.message);
    ASSERT_TRUE(message) << message.error();
    // The reply echoes control_request_id even when the id is invalid, and gives an empty string
    // when it is missing, so there is a reply in each case.
    EXPECT_EQ(answer_operation_control(*message, host), c.reply) << c.message;
  }
}

// Uses one cancel message twice: first with working storage, where the reply carries the operation
// in its new state, then with a failing coordinator.
TEST(OperationControl, CancelsAndReportsStorageFailures) {
  FakeBridgeHost host(sample_config());
  host.put_operation(sample_record("op-1", OperationState::running));
  JsonValue cancel = *parse_json_text(
      R"({"type":"operation_control","protocol_version":1,"control_request_id":"c-1","control":"cancel","operation_id":"op-1"})");
  JsonValue reply = *parse_json_text(answer_operation_control(cancel, host));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["operation"]["state"], "cancelled");

  // From here the host reports a storage failure. It must come back as a code of its own, with the
  // host's text after "Storage unavailable: ", and not as CANCEL_FAILED or OPERATION_NOT_FOUND.
  host.set_coordinator_failure("DB_ERROR: Failed to open");
  reply = *parse_json_text(answer_operation_control(cancel, host));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"]["code"], "OPERATION_STORAGE_UNAVAILABLE");
  EXPECT_EQ(reply["error"]["message"], "Storage unavailable: DB_ERROR: Failed to open");
}

}  // namespace
}  // namespace tessarune
