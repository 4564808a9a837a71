/*
 * Checks the JSON text of the state shown on the page: connection state names, activity entries
 * and the bridge state that combines configuration, grants, approvals and change history. Entries
 * leave out absent members, whereas the bridge state keeps all its keys and writes null or empty
 * lists. Expected texts for nested parts come from their own serializers, so these tests cover how
 * the parts are joined, not their inner layout. Writing the bridge state can fail, and one
 * unwritable grant fails all of it.
 */
#include "records/page_state.h"

#include <gtest/gtest.h>

#include "records/default_settings.h"

namespace tessarune {
namespace {

TEST(ConnectionState, Texts) {
  const std::pair<ConnectionState, std::string_view> cases[] = {
      {ConnectionState::disconnected, "disconnected"}, {ConnectionState::connecting, "connecting"},
      {ConnectionState::connected, "connected"},       {ConnectionState::reconnecting, "reconnecting"},
      {ConnectionState::error, "error"},
  };
  for (const auto& [state, text] : cases) EXPECT_EQ(connection_state_text(state), text);
}

TEST(ActivityEntry, AbsentOptionalKeysAreLeftOut) {
  ActivityEntry entry;
  entry.id = "e1";
  entry.at = 1700000000000;
  entry.kind = "info";
  entry.message = "Connected to remote MCP control plane";
  EXPECT_EQ(serialize_activity_entry(entry),
            R"({"id":"e1","at":1700000000000,"kind":"info","message":"Connected to remote MCP control plane"})");

  entry.kind = "write";
  entry.message = "Wrote a.txt";
  entry.capability = "write_file";
  // The C++ literal holds single backslashes; the raw string expected below shows them doubled, as
  // JSON escaping requires.
  entry.target = "C:\\w\\a.txt";
  entry.change_id = "chg_1";
  EXPECT_EQ(serialize_activity_entry(entry),
            R"({"id":"e1","at":1700000000000,"kind":"write","message":"Wrote a.txt","capability":"write_file",)"
            R"("target":"C:\\w\\a.txt","change_id":"chg_1"})");

  // Setting auth_source after change_id does not affect the text: keys follow the writer's order,
  // so auth_source still comes before change_id. Resetting target takes its key out again.
  entry.auth_source = "src";
  entry.target.reset();
  EXPECT_EQ(serialize_activity_entry(entry),
            R"({"id":"e1","at":1700000000000,"kind":"write","message":"Wrote a.txt","capability":"write_file",)"
            R"("auth_source":"src","change_id":"chg_1"})");
}

// Only the configuration is filled in, so the other seven keys in the first test show the defaults
// of the state type.
BridgeState empty_state() {
  BridgeState state;
  state.config = make_default_app_config("host", "dev-1");
  return state;
}

TEST(BridgeState, EmptyStateHasAllEightKeys) {
  // The configuration text is spliced into the expected string, so a change to the default
  // settings does not break this test.
  const std::string config = serialize_app_config(empty_state().config);
  EXPECT_EQ(serialize_bridge_state(empty_state()).value(),
            R"({"config":)" + config +
                R"(,"authenticated":false,"connection_state":"disconnected","last_error":null,)"
                R"("session_grants":[],"pending_approvals":[],"change_history":[],"sequence":0})");
}

TEST(BridgeState, ListsInStateOrder) {
  BridgeState state = empty_state();
  state.authenticated = true;
  state.connection_state = ConnectionState::reconnecting;
  state.last_error = "WebSocket closed";
  SessionGrant first{"g1", Capability::read_file, GrantScope::directory("/w"), 1, std::nullopt};
  SessionGrant second{"g2", Capability::build_context, GrantScope::device(), 2,
                      std::vector<Capability>{Capability::list_tasks}};
  // The two grants differ in scope and in the optional capability list, and their order here must
  // be the order in the text, since lists are not sorted.
  state.session_grants = {first, second};
  ApprovalRequest request;
  request.approval_id = "a1";
  request.capability = Capability::write_file;
  request.scope = GrantScope::exact_path("/w/f");
  state.pending_approvals = {request};
  ChangeRecord change;
  change.change_id = "chg_1";
  change.created_at = 9;
  state.change_history = {change};
  // This is the largest unsigned 64-bit value, 2^64 - 1. Passing it through a signed integer or a
  // double would change the digits.
  state.sequence = 18446744073709551615u;

  const std::string text = serialize_bridge_state(state).value();
  const std::string config = serialize_app_config(state.config);
  EXPECT_EQ(text, R"({"config":)" + config +
                      R"(,"authenticated":true,"connection_state":"reconnecting","last_error":"WebSocket closed",)"
                      R"("session_grants":[)" +
                      serialize_session_grant(first).value() + "," + serialize_session_grant(second).value() +
                      R"(],"pending_approvals":[)" + serialize_approval_request(request).value() +
                      R"(],"change_history":[)" + serialize_change_record(change) +
                      R"(],"sequence":18446744073709551615})");
}

TEST(BridgeState, InvalidGrantPathFailsTheWholeState) {
  BridgeState state = empty_state();
  // The byte 0xC0 cannot occur in valid UTF-8, so the path has no faithful JSON string. The error
  // reaches the caller unchanged instead of the grant being skipped.
  state.session_grants = {
      SessionGrant{"g", Capability::read_file, GrantScope::directory(std::string("/\xC0")), 1, std::nullopt}};
  EXPECT_EQ(serialize_bridge_state(state).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tessarune
