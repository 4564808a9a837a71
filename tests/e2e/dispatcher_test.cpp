// The command dispatcher and the headless protocol end to end: names, argument
// reading and its errors, answers of the commands that cannot fail.

#include "e2e/e2e_support.h"
#include "support/temp_dir.h"

namespace tessarune::testing {
namespace {

// Drives a headless process through its line protocol: start() launches it, call() sends a
// command, and ok_of() or error_of() takes the answer apart. A command passes three steps, each
// with its own error texts: the name is looked up, the arguments are read, and the body runs.
// Checks on the whole output or on saved settings come after finish(), when the process can add
// nothing more.
class Dispatcher : public HeadlessTest {};

TEST_F(Dispatcher, KnowsCommandsByTheirExactNames) {
  HeadlessProcess& headless = start();
  // The name is quoted in the error, which makes the trailing space of the next case visible.
  EXPECT_EQ(error_of(headless.call("Get_State")), "Unknown command 'Get_State'");
  EXPECT_EQ(error_of(headless.call("get_state ")), "Unknown command 'get_state '");
  JsonValue state = ok_of(headless.call("get_state"));
  EXPECT_EQ(state["connection_state"], "disconnected");
  EXPECT_EQ(state["authenticated"], false);
  EXPECT_EQ(state["session_grants"], JsonValue::array());
  // A device id is there from the first start, before any settings are saved. Only its type is
  // checked here.
  EXPECT_TRUE(state["config"]["device_id"].is_string());
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(Dispatcher, RefusesBadArgumentsBeforeTheBodyRuns) {
  HeadlessProcess& headless = start();
  struct Case {
    std::string command;
    JsonValue args;
    std::string error;
  };
  // Reading stops at the first argument that fails, in the command's own order: with workspaceId
  // missing, the bad mode 1 and the bad scope "folder" go unmentioned. A null is a wrong type, not
  // a missing argument. Keys and variants match exactly, so "worker_url" does not stand in for
  // "workerUrl", nor "Guarded" for "guarded".
  const std::vector<Case> cases = {
      {"save_settings", {{"workerUrl", 5}, {"deviceName", "pc"}},
       "Invalid argument 'workerUrl' of command 'save_settings': invalid type: integer `5`, expected a string"},
      {"save_settings", {{"deviceName", "pc"}}, "Missing argument 'workerUrl' of command 'save_settings'"},
      {"save_settings", JsonValue::object(), "Missing argument 'workerUrl' of command 'save_settings'"},
      {"save_settings", {{"worker_url", "https://w.example"}, {"deviceName", "pc"}},
       "Missing argument 'workerUrl' of command 'save_settings'"},
      {"save_settings", {{"workerUrl", "https://w.example"}, {"deviceName", nullptr}},
       "Invalid argument 'deviceName' of command 'save_settings': invalid type: null, expected a string"},
      {"add_allowed_root", {{"path", JsonValue::array()}},
       "Invalid argument 'path' of command 'add_allowed_root': invalid type: sequence, expected a string"},
      {"set_workspace_trust_policy", {{"workspaceId", "ws_1"}, {"mode", "Guarded"}, {"sandboxScope", "workspace"}},
       "Invalid argument 'mode' of command 'set_workspace_trust_policy': unknown variant `Guarded`, expected one of "
       "`guarded`, `approve_for_me`, `full_access`"},
      {"set_workspace_trust_policy", {{"workspaceId", "ws_1"}, {"mode", "guarded"}, {"sandboxScope", "folder"}},
       "Invalid argument 'sandboxScope' of command 'set_workspace_trust_policy': unknown variant `folder`, expected "
       "one of `workspace`, `allowed_roots`, `device`"},
      {"set_workspace_trust_policy", {{"mode", 1}, {"sandboxScope", "folder"}},
       "Missing argument 'workspaceId' of command 'set_workspace_trust_policy'"},
      {"respond_approval", {{"approvalId", "a"}}, "Missing argument 'decision' of command 'respond_approval'"},
      {"revoke_session_grant", {{"grantId", true}},
       "Invalid argument 'grantId' of command 'revoke_session_grant': invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(headless.call(c.command, c.args)), c.error) << c.command;
  EXPECT_EQ(headless.finish(), 0);
  // Nothing reached a body: no settings were saved and no event was sent.
  EXPECT_TRUE(settings_file().is_null());
  // Events share the output with the answers and are told apart by their "event" key.
  for (const JsonValue& line : headless.lines()) EXPECT_FALSE(line.contains("event")) << line.dump();
}

TEST_F(Dispatcher, PassesTextsToTheBodiesUnchecked) {
  HeadlessProcess& headless = start();
  // The empty device name passes argument reading; the body refuses it.
  EXPECT_EQ(error_of(headless.call("save_settings", {{"workerUrl", "https://w.example"}, {"deviceName", ""}})),
            "Device name is required");
  // The decision's letter case is the body's business; the unknown id is then reported.
  EXPECT_EQ(error_of(headless.call("respond_approval", {{"approvalId", "nope"}, {"decision", "ALLOW_ONCE"}})),
            "Approval request not found or already handled");
  // Further keys are ignored.
  std::filesystem::create_directories(work_dir() / "project");
  JsonValue state =
      ok_of(headless.call("add_allowed_root", {{"path", (work_dir() / "project").string()}, {"extra", 1}}));
  // The whole array is compared, so the extra key must not have added a root of its own.
  EXPECT_EQ(state["config"]["allowed_roots"], JsonValue::array({(work_dir() / "project").string()}));
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(Dispatcher, PollWithoutDeviceCodeIsAnsweredByItsTask) {
  HeadlessProcess& headless = start();
  // The wording is the same as for the missing arguments above, so a caller sees one form of error
  // whoever reads the argument.
  EXPECT_EQ(error_of(headless.call("poll_sign_in")), "Missing argument 'deviceCode' of command 'poll_sign_in'");
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(Dispatcher, AnswersTheCommandsThatCannotFail) {
  HeadlessProcess& headless = start();
  // A command with nothing to return still answers "ok", with null as its value.
  EXPECT_EQ(ok_of(headless.call("clear_activity_log", {{"anything", "at all"}})), JsonValue(nullptr));
  // No history index yet: an empty list.
  EXPECT_EQ(ok_of(headless.call("get_change_history")), JsonValue::array());
  // An index that cannot be parsed gives the same empty list as a missing one, not an error.
  test::write_text(product_dir() / "history" / "index.json", "not json");
  EXPECT_EQ(ok_of(headless.call("get_change_history")), JsonValue::array());
  test::write_text(product_dir() / "history" / "index.json",
                   R"([{"change_id":"chg_1","tool":"write_file","path":"/w/a.txt","before_sha256":"ab",)"
                   R"("after_sha256":"cd","backup_file":"chg_1.bak","added_lines":1,"removed_lines":0,)"
                   R"("created_at":7}])");
  // The file was written while the process was running, and its entry shows up without a restart,
  // so the earlier empty answer is not kept.
  JsonValue history = ok_of(headless.call("get_change_history"));
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["change_id"], "chg_1");
  // Disconnecting without a connection is no error. It answers with the full state, which holds
  // the same single history entry.
  JsonValue state = ok_of(headless.call("disconnect"));
  EXPECT_EQ(state["connection_state"], "disconnected");
  EXPECT_EQ(state["change_history"].size(), 1u);
  EXPECT_EQ(headless.finish(), 0);
}

TEST_F(Dispatcher, AnswersLinesThatAreNoRequest) {
  HeadlessProcess& headless = start();
  // In order: no JSON, an array, no id, no command, a command that is a number, arguments that are
  // an array, and an empty line.
  const std::vector<std::string> bad = {
      "not json", "[1,2]", R"({"command":"get_state"})", R"({"id":1})", R"({"id":1,"command":7})",
      R"({"id":1,"command":"get_state","args":[]})", ""};
  for (const std::string& line : bad) headless.send_raw(line);
  // A missing "args" is an empty object; any JSON serves as the id.
  headless.send_raw(R"({"id":{"n":[1]},"command":"clear_activity_log"})");
  // Raw lines are sent without waiting for answers, so the process has to finish before the output
  // is counted.
  EXPECT_EQ(headless.finish(), 0);
  std::vector<JsonValue> lines = headless.lines();
  // Every line is answered, the empty one too: seven bad lines and one good one give eight
  // answers.
  ASSERT_EQ(lines.size(), bad.size() + 1);
  for (std::size_t i = 0; i < bad.size(); ++i) {
    // The id is null even where the line had a usable one, as in the request with id 1 and no
    // command.
    EXPECT_EQ(lines[i]["id"], JsonValue(nullptr)) << bad[i];
    EXPECT_TRUE(lines[i]["error"].is_string() && !lines[i]["error"].get<std::string>().empty()) << bad[i];
  }
  // The first letter of "not json" could begin null, so the error falls on column 2, where "o"
  // stands instead of "u".
  EXPECT_EQ(lines[0]["error"], "expected ident at line 1 column 2");
  EXPECT_EQ(lines[2]["error"], "missing field `id`");
  // The id comes back unchanged, nested object and all, and the good request still works after
  // seven bad lines.
  EXPECT_EQ(lines.back(), JsonValue::parse(R"({"id":{"n":[1]},"ok":null})"));
}

}  // namespace
}  // namespace tessarune::testing
