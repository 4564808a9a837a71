// run_command end to end on both request roads up to its decision: a refusal
// before the decision, a program that is not found (with its details), the
// approval request with the command's fields, and the user's answers.

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

// Starts each test with a connected device and leaves run_command's policy as the application set
// it. The two asked tests rely on that starting policy being "ask", so setting one in SetUp would
// break them.
class RunCommandRoads : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    // A skip raised inside the base SetUp returns only from that function, so it is checked here
    // before anything is started.
    if (IsSkipped()) return;
    start_connected();
  }

  // Resolved through links, because the tests compare this text exactly with the paths the
  // application reports.
  std::filesystem::path root() const { return std::filesystem::canonical(work_dir() / "root"); }
  void set_command_policy(const std::string& policy) {
    ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", policy}}));
  }
  // Without a cwd the call runs in root(). The fallback sits in the body because a default
  // argument cannot call a non-static member function.
  JsonValue params(const std::string& command, std::vector<std::string> args,
                   std::optional<std::filesystem::path> cwd = std::nullopt) const {
    return JsonValue{{"command", command}, {"args", std::move(args)}, {"cwd", cwd.value_or(root()).string()}};
  }
  // The envelope of the operation's terminal message.
  static JsonValue terminal_envelope(const WireMessage& terminal) { return terminal.json["result"]; }
};

TEST_F(RunCommandRoads, RefusalsBeforeTheDecisionOnBothRoads) {
  const std::string outside =
      "PATH_OUTSIDE_ALLOWED_ROOT: Working directory is outside configured Allowed Roots";
  std::size_t from = mark();
  // The home folder is no Allowed Root in this fixture, and `ls` is an ordinary program, so the
  // folder alone causes the refusal.
  worker().send(command_message("req-c", "run_command", params("ls", {}, home())));
  std::optional<WireMessage> result = worker().wait_for_result("req-c");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, failed_envelope_text("req-c", outside));
  // The whole list is compared: one error entry and nothing else, so an extra event of any kind
  // that the summary shows fails the test.
  EXPECT_EQ(event_summary(events_since(from)), (std::vector<std::string>{"error: Blocked command execution: " + outside}));

  // The folder is the root this time, so the call passes the check above and gets as far as
  // looking up the program.
  worker().send(dispatch_message("op-1", "req-o", "run_command", params("no-such-tool-anywhere", {"x"})));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "failed");
  EXPECT_EQ(terminal->json["side_effect_state"], "none");
  const std::string not_found =
      "COMMAND_NOT_FOUND: Executable binary 'no-such-tool-anywhere' not found in trusted executable directories";
  const JsonValue envelope = terminal_envelope(*terminal);
  // The details are taken from the envelope itself, so this shows only that both places agree; the
  // checks below pin some of their content.
  EXPECT_EQ(terminal->json["error"], (JsonValue{{"code", "COMMAND_NOT_FOUND"},
                                                {"details", envelope["error_details"]},
                                                {"message", not_found}}));
  EXPECT_EQ(envelope["error"], not_found);
  EXPECT_EQ(envelope["error_details"]["platform"], "linux");
  EXPECT_EQ(envelope["error_details"]["program"], "no-such-tool-anywhere");
  // Pins the number of folders searched: adding or removing one in the application means changing
  // this count too.
  EXPECT_EQ(envelope["error_details"]["searched_locations"].size(), 11u);
  EXPECT_FALSE(any_approval_shown());
}

TEST_F(RunCommandRoads, AskedOnTheCommandRoad) {
  std::size_t from = mark();
  // The second argument holds a space. The expected command line therefore puts quotes around it,
  // while `git` and `log` stay bare.
  worker().send(command_message("req-c", "run_command", params("git", {"log", "--format=%h %s"})));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-c", from);
  ASSERT_TRUE(approval);
  EXPECT_EQ((*approval)["capability"], "run_command");
  EXPECT_EQ((*approval)["target"], root().string());
  EXPECT_EQ((*approval)["scope"], (JsonValue{{"type", "directory"}, {"path", root().string()}}));
  EXPECT_EQ((*approval)["command_line"], "git log \"--format=%h %s\"");
  EXPECT_EQ((*approval)["resolved_binary"], std::filesystem::canonical("/usr/bin/git").string());
  // A SHA-256 hash is 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ((*approval)["binary_sha256"].get<std::string>().size(), 64u);
  EXPECT_TRUE((*approval)["binary_size"].is_number_unsigned());
  EXPECT_TRUE((*approval)["binary_inode"].is_number_unsigned());
  EXPECT_EQ((*approval)["cwd"], root().string());
  EXPECT_EQ((*approval)["risk_level"], "low");
  // The call names no timeout_secs, so this is the default limit.
  EXPECT_EQ((*approval)["timeout_secs"], 30);
  EXPECT_EQ((*approval)["diff_preview"], nullptr);

  // The session answer still lets this one call run, but it counts as a single approval: no grant
  // comes back, and the activity below says approved_once.
  JsonValue answered = ok_of(respond(*approval, "allow_session"));
  EXPECT_TRUE(answered["session_grants"].empty()) << "a command is never granted for the session";
  std::optional<WireMessage> result = worker().wait_for_result("req-c");
  ASSERT_TRUE(result);
  // The root is no repository: git answers so, and the call succeeds with its answer.
  EXPECT_EQ(result->json["ok"], true);
  EXPECT_EQ(result->json["result"]["exit_code"], 128);
  EXPECT_TRUE(result->json["result"]["stderr"].get<std::string>().starts_with("fatal: not a git repository"));
  std::vector<std::string> entries = activities(events_since(from));
  // Waiting, running, finished. The count is asserted first because the lines below index into the
  // list.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "info: Waiting for approval to run `git log \"--format=%h %s\"` (" +
                            std::filesystem::canonical("/usr/bin/git").string() + ") in " + root().string());
  EXPECT_EQ(entries[1], "exec: Running `git log \"--format=%h %s\"` (approved_once)");
  // Only the start is compared; the text after the exit code is left open.
  EXPECT_TRUE(entries[2].starts_with("exec: `git log \"--format=%h %s\"` finished (exit 128, ")) << entries[2];

  // Denied by the user.
  from = mark();
  // Asked again although the previous answer was for the session: a grant covering all of
  // run_command would have let this call through without a request.
  worker().send(command_message("req-d", "run_command", params("ls", {})));
  approval = wait_for_pending_approval("req-d", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "deny"));
  result = worker().wait_for_result("req-d");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, failed_envelope_text("req-d", "USER_DENIED: Execution denied by user"));
  EXPECT_EQ(activities(events_since(from)).back(), "info: Denied command: `ls`");
}

TEST_F(RunCommandRoads, AskedOnTheDurableRoad) {
  std::size_t from = mark();
  worker().send(dispatch_message("op-1", "req-o", "run_command", params("git", {"status"})));
  // The approval is found by the request id, req-o, while the stored state and the terminal
  // message go by the operation id, op-1.
  std::optional<JsonValue> approval = wait_for_pending_approval("req-o", from);
  ASSERT_TRUE(approval);
  // Checked before answering, since the answer moves the operation on from this state.
  EXPECT_TRUE(wait_for_stored_state(worker(), "op-1", "waiting_approval"));
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  // A non-zero exit is the program's answer: the operation completes.
  EXPECT_EQ(terminal->json["state"], "completed");
  const JsonValue envelope = terminal_envelope(*terminal);
  EXPECT_EQ(envelope["result"]["exit_code"], 128);
  EXPECT_EQ(envelope["authorization"]["risk"], "routine");
  EXPECT_EQ(envelope["authorization"]["base_policy"], "ask");

  // Denied by the policy: the operation ends denied and nothing is asked.
  set_command_policy("deny");
  worker().send(dispatch_message("op-2", "req-p", "run_command", params("rm", {"-rf", "build"})));
  terminal = worker().wait_for_terminal("op-2");
  ASSERT_TRUE(terminal);
  // A policy denial ends as "denied", unlike the refusals before the decision, which end as
  // "failed".
  EXPECT_EQ(terminal->json["state"], "denied");
  EXPECT_EQ(terminal_envelope(*terminal)["error"],
            "USER_DENIED: Action 'run_command' is denied by your local desktop policy.");
  // The risk is reported even when the policy denies: `rm -rf build` is high_risk where `git
  // status` was routine.
  EXPECT_EQ(terminal_envelope(*terminal)["authorization"]["risk"], "high_risk");
}

}  // namespace
}  // namespace tessarune::testing
