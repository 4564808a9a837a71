// run_command running real programs end to end on both request roads: the output
// and the exit code, a non-zero exit, output over the cap on either stream, the
// time limit, a cancel and a disconnect while the program runs, quitting while
// programs run, and a program that changed on disk while the user was asked. The
// test's own programs live in the build folder, since programs in temporary folders
// never run.

#include "e2e/connected_device.h"
#include "execution/execution_test_support.h"
#include "execution/process_watch.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

class RunCommandRuns : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    set_command_policy("allow");
  }

  fs::path root() const { return fs::canonical(work_dir() / "root"); }
  void set_command_policy(const std::string& policy) {
    ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", policy}}));
  }
  static JsonValue params(const std::string& command, std::vector<std::string> args, const fs::path& cwd,
                          std::optional<std::uint64_t> timeout_secs = std::nullopt) {
    JsonValue params = {{"command", command}, {"args", std::move(args)}, {"cwd", cwd.string()}};
    if (timeout_secs) params["timeout_secs"] = *timeout_secs;
    return params;
  }
  // A shell script of the test, started by its path.
  fs::path script(const std::string& name, const std::string& body) const {
    return programs_.make_program(name, "#!/bin/sh\n" + body + "\n");
  }
  // The "result" of a successful envelope; fails the test for any other.
  static JsonValue run_result(const JsonValue& envelope) {
    EXPECT_EQ(envelope.value("ok", false), true) << envelope.dump();
    return envelope.value("result", JsonValue());
  }
  std::optional<JsonValue> command_result(const std::string& request_id, const JsonValue& params) {
    worker().send(command_message(request_id, "run_command", params));
    std::optional<WireMessage> answer = worker().wait_for_result(request_id, 60s);
    if (!answer) return std::nullopt;
    return answer->json;
  }
  std::optional<WireMessage> dispatched(const std::string& operation_id, const JsonValue& params) {
    worker().send(dispatch_message(operation_id, "req-" + operation_id, "run_command", params));
    return worker().wait_for_terminal(operation_id, 60s);
  }

  test::BuildScratchDir programs_;
};

TEST_F(RunCommandRuns, OutputAndExitCodesOnBothRoads) {
  const std::size_t from = mark();
  std::optional<JsonValue> echoed = command_result("req-c", params("echo", {"hello", "world"}, root()));
  ASSERT_TRUE(echoed);
  const JsonValue result = run_result(*echoed);
  EXPECT_EQ(result["program"], "echo");
  EXPECT_EQ(result["resolved_binary"], fs::canonical("/usr/bin/echo").string());
  EXPECT_EQ(result["cwd"], root().string());
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_EQ(result["stdout"], "hello world\n");
  EXPECT_EQ(result["stderr"], "");
  EXPECT_EQ(result["timed_out"], false);
  EXPECT_EQ(result["truncated"], false);
  const std::vector<std::string> entries = activities(events_since(from));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "exec: Running `echo hello world` (base_policy)");
  EXPECT_TRUE(entries[1].starts_with("exec: `echo hello world` finished (exit 0, ")) << entries[1];

  // A non-zero exit is the program's answer, not a failed call.
  std::optional<WireMessage> terminal = dispatched("op-1", params("ls", {"no-such-name"}, root()));
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed");
  const JsonValue listed = run_result(terminal->json["result"]);
  EXPECT_EQ(listed["exit_code"], 2);
  EXPECT_EQ(listed["stdout"], "");
  // The program starts under its resolved path.
  EXPECT_EQ(listed["stderr"],
            fs::canonical("/usr/bin/ls").string() + ": cannot access 'no-such-name': No such file or directory\n");
}

TEST_F(RunCommandRuns, OutputOverTheCapIsCutOnEitherStream) {
  const std::string notice = "\n... [Output truncated: exceeded 500 KB std";
  const fs::path noisy =
      script("noisy", "head -c 600000 /dev/zero | tr '\\0' o; head -c 700000 /dev/zero | tr '\\0' e >&2; exit 4");
  std::optional<JsonValue> answered = command_result("req-c", params(noisy.string(), {}, root()));
  ASSERT_TRUE(answered);
  JsonValue result = run_result(*answered);
  EXPECT_EQ(result["stdout"], std::string(500000, 'o') + notice + "out limit] ...");
  EXPECT_EQ(result["stderr"], std::string(500000, 'e') + notice + "err limit] ...");
  EXPECT_EQ(result["truncated"], true);
  EXPECT_EQ(result["exit_code"], 4);

  // The operation keeps a bounded snapshot of the same result.
  std::optional<WireMessage> terminal = dispatched("op-1", params("seq", {"200000"}, root()));
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed");
  result = run_result(terminal->json["result"]);
  EXPECT_TRUE(result["stdout"].get<std::string>().starts_with("1\n2\n3\n"));
  EXPECT_EQ(result["stdout"].get<std::string>().size(), 100u * 1024u);
  EXPECT_EQ(result["truncated"], true);
  EXPECT_EQ(result["exit_code"], 0);
}

TEST_F(RunCommandRuns, ATimeLimitAndACancelEndTheProgram) {
  // A limit of 0 seconds is one second.
  std::optional<JsonValue> slow = command_result("req-c", params("sleep", {"30"}, root(), 0));
  ASSERT_TRUE(slow);
  const JsonValue result = run_result(*slow);
  EXPECT_EQ(result["timed_out"], true);
  EXPECT_EQ(result["exit_code"], nullptr);
  EXPECT_EQ(result["stdout"], "");
  EXPECT_EQ(result["stderr"], "EXEC_TIMEOUT: Process exceeded timeout limit of 1s and was killed.");

  worker().send(dispatch_message("op-1", "req-o", "run_command", params("sleep", {"30"}, root())));
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:running"));
  worker().send(control_message("ctl-1", "cancel", "op-1"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "cancelled");
  EXPECT_EQ(terminal->json["side_effect_state"], "possible");
  EXPECT_EQ(terminal->json["result"]["error"], "EXEC_CANCELLED: Running command was cancelled");
}

TEST_F(RunCommandRuns, AProgramRunsOnThroughADisconnectAndItsOutcomeIsKept) {
  const fs::path marker = root() / "ran";
  const fs::path go = root() / "go";
  // The program ends once the test lets it (or after a minute, so that it never hangs).
  const fs::path late = script("late", "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 3000 ]; do sleep 0.02; "
                                       "i=$((i+1)); done; echo done; touch '" + marker.string() + "'");
  worker().send(dispatch_message("op-1", "req-o", "run_command", params(late.string(), {}, root())));
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:running"));
  ok_of(process_->call("disconnect"));
  ASSERT_TRUE(worker().connection().wait_until_ended());

  std::optional<WorkerLink> again = connect_link(1);
  ASSERT_TRUE(again);
  ASSERT_FALSE(fs::exists(marker)) << "the program ended before the disconnect";
  test::write_text(go, "");
  ASSERT_TRUE(wait_for_stored_state(*again, "op-1", "completed"));
  EXPECT_TRUE(fs::exists(marker));
  again->send(dispatch_message("op-1", "req-o", "run_command", params(late.string(), {}, root())));
  std::optional<WireMessage> terminal = again->wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed");
  EXPECT_EQ(run_result(terminal->json["result"])["stdout"], "done\n");
}

TEST_F(RunCommandRuns, QuittingEndsEveryProgramAndLeavesItsOperationToTheNextStart) {
  // Writes its own id to "<first argument>.program", starts a process in a session of
  // its own that writes its id to "<first argument>.escaped", and waits. Each carries
  // a mark in its environment, by which the test finds them from outside their
  // sandboxes (whose process ids are their own).
  const std::string mark = "TESSARUNE_TEST_RUN=" + root().string();
  const fs::path lasting = script("lasting",
                                  "export " + mark + "\n"
                                  "echo $$ > \"$1.program\"\n"
                                  "setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' \"$1.escaped\" >/dev/null 2>&1 &\n"
                                  "sleep 60");
  const std::string program = lasting.string();
  worker().send(dispatch_message("op-1", "req-o", "run_command", params(program, {(root() / "op").string()}, root())));
  worker().send(command_message("req-c", "run_command", params(program, {(root() / "cmd").string()}, root())));
  for (const char* file : {"op.program", "op.escaped", "cmd.program", "cmd.escaped"})
    ASSERT_GT(test::read_pid(root() / file, 30s), 0) << file;
  ASSERT_FALSE(test::running_processes_with(mark).empty());

  // The input ends: the application quits.
  EXPECT_EQ(process_->finish(), 0);
  EXPECT_TRUE(test::none_left_with(mark));

  // The operation was left running; the next start settles it and reports it.
  std::optional<Restarted> restarted = restart_until_reconcile(1);
  ASSERT_TRUE(restarted);
  ASSERT_EQ(restarted->reconcile.json["operations"].size(), 1u);
  const JsonValue& operation = restarted->reconcile.json["operations"][0];
  EXPECT_EQ(operation["operation_id"], "op-1");
  EXPECT_EQ(operation["state"], "interrupted");
  EXPECT_EQ(operation["side_effect_state"], "possible");
  const std::string message = "Desktop process restart occurred during operation execution";
  EXPECT_EQ(operation["error"], JsonValue({{"code", "OPERATION_INTERRUPTED"}, {"message", message}}));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(RunCommandRuns, AProgramChangedWhileTheUserWasAskedDoesNotRun) {
  set_command_policy("ask");
  const fs::path marker = root() / "ran";
  const fs::path tool = script("tool", "touch '" + marker.string() + "'");
  const std::size_t from = mark();
  worker().send(command_message("req-c", "run_command", params(tool.string(), {}, root())));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-c", from);
  ASSERT_TRUE(approval);
  test::write_text(tool, "#!/bin/sh\ntouch '" + marker.string() + "'; echo replaced\n");
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> result = worker().wait_for_result("req-c");
  ASSERT_TRUE(result);
  const std::string changed = "EXECUTABLE_CHANGED: Executable binary SHA-256 hash changed after approval was granted";
  EXPECT_EQ(result->json["error"], changed);
  EXPECT_EQ(activities(events_since(from)).back(), "error: Post-approval binary check failed: " + changed);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tessarune::testing
