// run_command after its decision, through the executor with real programs and a real
// harness database: the run and its result, the child's environment, the time
// limit and the cap, the checks made again after the approval, a start that
// fails, a cancel on the durable road, the activity entries and the journal event
// of each outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <thread>

#include "execution/runner/child_env.h"
#include "execution/process_watch.h"
#include "execution/runner/run_command_process.h"
#include "execution/run_command_workspace.h"
#include "platform/runtime/operation_controls.h"
#include "secrets/output_secrets.h"
#include "state/app_state_operations.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::trace_of;
using Pair = std::pair<std::string, std::string>;

// Drives run_command from a working tree under an Allowed Root, with HOME set to a scratch folder,
// and reads outcomes from three places: the answer's envelope, the page's activity entries and the
// journal. The base class is built first, so the members here can use its paths.
class RunCommandExecution : public test::RunCommandWorkspace {
 protected:
  fs::path sub = work / "sub";
  test::ScopedEnv env{{"HOME", (scratch / "home").string()}};
  // Carried in the environment of what a test's program leaves running, so that the
  // test finds it from outside the run's sandbox, whose process ids are its own.
  const std::string mark = "TESSARUNE_TEST_RUN=" + work.string();

  void SetUp() override {
    RunCommandWorkspace::SetUp();
    fs::create_directories(sub);
  }

  // A shell script in the working tree, started by its path.
  fs::path program(const std::string& name, const std::string& script) {
    return build.make_program("work/tools/" + name, "#!/bin/sh\n" + script + "\n");
  }
  static JsonValue params(const fs::path& command, std::vector<std::string> args, const fs::path& cwd,
                          std::uint64_t timeout_secs = 30) {
    return JsonValue{{"command", command.string()}, {"args", args}, {"cwd", cwd.string()}, {"timeout_secs", timeout_secs}};
  }
  // The entries of the call with the run's duration left out.
  std::vector<Pair> activities() {
    // Cuts at the last comma, so commas in the command line stay: "finished (exit 3, 12ms)"
    // becomes "finished (exit 3, Nms)". Entries that do not end in "ms)", such as the opening one,
    // are left as they are.
    std::vector<Pair> entries = trace_of(*page).activities;
    for (Pair& entry : entries) {
      const std::size_t at = entry.second.rfind(", ");
      if (entry.second.ends_with("ms)") && at != std::string::npos) entry.second = entry.second.substr(0, at) + ", Nms)";
    }
    return entries;
  }
};

TEST_F(RunCommandExecution, AProgramRunsAndAnswersItsOutputAndExitCodeWhateverTheCode) {
  const fs::path tool = program("emit", "pwd; printf 'warn\\n' >&2; exit \"$1\"");
  for (int code : {0, 3}) {
    // A new recorder for each round leaves just that round's two entries to compare. The journal
    // is not renewed, so after the loop it holds both runs in order.
    page = std::make_shared<testing::RecordingPageEvents>();
    JsonValue envelope = call("run_command", params(tool, {std::to_string(code)}, sub));
    // Exit code 3 is a result of the program and not a failure of the call, so ok is true in both
    // rounds; the journal further down does mark that run as failed.
    ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
    const JsonValue& result = envelope.at("result");
    EXPECT_EQ(result.at("program"), tool.string());
    EXPECT_EQ(result.at("resolved_binary"), tool.string());
    EXPECT_EQ(result.at("args"), JsonValue::array({std::to_string(code)}));
    EXPECT_EQ(result.at("cwd"), sub.string());
    EXPECT_EQ(result.at("exit_code"), code);
    EXPECT_EQ(result.at("stdout"), sub.string() + "\n");
    EXPECT_EQ(result.at("stderr"), "warn\n");
    EXPECT_EQ(result.at("timed_out"), false);
    EXPECT_EQ(result.at("truncated"), false);
    EXPECT_FALSE(envelope.contains("journal_warning"));
    const std::string line = tool.string() + " " + std::to_string(code);
    EXPECT_EQ(activities(), (std::vector<Pair>{{"exec", "Running `" + line + "` (base_policy)"},
                                               {"exec", "`" + line + "` finished (exit " + std::to_string(code) +
                                                            ", Nms)"}}));
  }
  const std::vector<JournalEvent> events = journal();
  ASSERT_EQ(events.size(), 2u);
  for (const JournalEvent& event : events) {
    EXPECT_EQ(event.kind, EventKind::execution);
    EXPECT_EQ(event.tool_name, "run_command");
    EXPECT_EQ(event.request_id, "req-1");
    EXPECT_EQ(event.target_refs, std::vector<std::string>{"sub"});
  }
  EXPECT_EQ(events[0].status, EventStatus::succeeded);
  EXPECT_EQ(events[0].exit_code, 0);
  EXPECT_EQ(events[1].status, EventStatus::failed);
  EXPECT_EQ(events[1].exit_code, 3);
  EXPECT_TRUE(events[1].summary.starts_with("Executed 'emit' (1 args) in 'sub' -> exit 3 (")) << events[1].summary;
}

TEST_F(RunCommandExecution, TheChildSeesOnlyItsFilteredEnvironment) {
  // The shell that runs the script adds PWD itself.
  const fs::path tool = program("show-env", "/usr/bin/env | /usr/bin/grep -v '^PWD=' | LC_ALL=C /usr/bin/sort");
  test::ScopedEnv process_env({{"GIT_DIR", "/elsewhere"}, {"PYTHONPATH", "/elsewhere"}, {"TERM", "xterm"}});
  JsonValue request = params(tool, {}, work);
  // Of the six variables asked for, CI and TERM get through. PATH and NODE_OPTIONS are not the
  // caller's to set, DEBUG holds a line break and LANG is no string; the expected text is built
  // without these four, so one that slipped in would show.
  request["env"] = {{"CI", "1"}, {"TERM", "dumb"}, {"PATH", "/elsewhere"}, {"NODE_OPTIONS", "-r x"},
                    {"DEBUG", "a\nb"}, {"LANG", 5}};
  JsonValue envelope = call("run_command", request);
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  std::string expected;
  for (const auto& [name, value] : build_child_env(std::map<std::string, std::string>{{"CI", "1"}, {"TERM", "dumb"}}))
    expected += name + "=" + value + "\n";
  EXPECT_EQ(envelope.at("result").at("stdout"), expected);
  // The expected text comes from build_child_env itself, so these lines pin what it must hold;
  // otherwise an empty environment on both sides would pass.
  EXPECT_NE(expected.find("CI=1\n"), std::string::npos);
  EXPECT_NE(expected.find("TERM=dumb\n"), std::string::npos);
  EXPECT_NE(expected.find("PATH=" + std::string(kFixedChildSearchPath) + "\n"), std::string::npos);
}

TEST_F(RunCommandExecution, AProgramReachesNothingOutsideItsRootsAndHasAnEmptyHome) {
  test::write_text(scratch / "home/secret.txt", "home secret\n");
  test::write_text(build / "outside.txt", "outside\n");
  // The write to the planted file stands in a subshell so that the shell's own message about the
  // failed open goes to /dev/null too. The last two steps write into the home folder and list it.
  const fs::path tool = program("reach", "cat \"$HOME/secret.txt\" '" + (build / "outside.txt").string() +
                                             "' 2>/dev/null; (echo x > '" + (build / "planted").string() +
                                             "') 2>/dev/null; echo x > \"$HOME/cache\"; ls -A \"$HOME\"");
  JsonValue envelope = call("run_command", params(tool, {}, work));
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  // One line proves three things: neither file could be read, the home folder was empty before,
  // and it can be written to.
  EXPECT_EQ(envelope.at("result").at("stdout"), "cache\n");
  EXPECT_FALSE(fs::exists(build / "planted"));
  EXPECT_FALSE(fs::exists(scratch / "home/cache"));
}

TEST_F(RunCommandExecution, OutputOverTheCapIsCutWithItsNotice) {
  // tr turns the zero bytes into letters, so stdout can be compared exactly: of 600000 bytes
  // 500000 are kept and the last 100000 dropped. Stderr gets 700000 zero bytes, and its end alone
  // is checked.
  const fs::path tool = program("flood", "head -c 600000 /dev/zero | tr '\\0' o; head -c 700000 /dev/zero >&2");
  JsonValue envelope = call("run_command", params(tool, {}, work));
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  const JsonValue& result = envelope.at("result");
  EXPECT_EQ(result.at("stdout"), std::string(500000, 'o') + "\n" + std::string(kStdoutTruncationNotice));
  EXPECT_TRUE(result.at("stderr").get<std::string>().ends_with("\n" + std::string(kStderrTruncationNotice)));
  EXPECT_EQ(result.at("truncated"), true);
  // Reaching the cap does not stop the program: it writes on and ends with its own code.
  EXPECT_EQ(result.at("exit_code"), 0);
}

TEST_F(RunCommandExecution, ARunPastItsTimeLimitIsKilledAndAnsweredAsTimedOut) {
  // A limit of 0 seconds is one second.
  const fs::path tool = program("hang", "echo started; " + mark + " sleep 60 & echo $! > grandchild; wait");
  JsonValue envelope = call("run_command", params(tool, {}, work, 0));
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  const JsonValue& result = envelope.at("result");
  EXPECT_EQ(result.at("exit_code"), nullptr);
  // What the program had printed by then, here the word started, is dropped, and the notice stands
  // in place of stderr.
  EXPECT_EQ(result.at("stdout"), "");
  EXPECT_EQ(result.at("stderr"), "EXEC_TIMEOUT: Process exceeded timeout limit of 1s and was killed.");
  EXPECT_EQ(result.at("timed_out"), true);
  EXPECT_EQ(result.at("truncated"), false);
  EXPECT_GE(result.at("duration_ms").get<std::uint64_t>(), 1000u);
  EXPECT_EQ(activities().back(), (Pair{"exec", "`" + tool.string() + "` finished (exit killed, Nms)"}));
  // Killing the shell alone would leave the sleep running for the rest of its 60 seconds.
  EXPECT_EQ(test::running_processes_with(mark), std::vector<pid_t>{});
  const std::vector<JournalEvent> events = journal();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, EventStatus::failed);
  EXPECT_EQ(events[0].exit_code, std::nullopt);
}

TEST_F(RunCommandExecution, AProgramThatCannotStartAnswersTheSpawnError) {
  const fs::path tool = build.make_program("work/tools/not-executable", "#!/bin/sh\n");
  // Without the execute bit the file still passes the checks before the run, as the Running entry
  // below shows, and fails at the start with EACCES, error 13.
  fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write);
  const std::string error = "EXEC_SPAWN_FAILED: Failed to spawn process '" + tool.string() + "' (" + tool.string() +
                            "): Permission denied (os error 13)";
  EXPECT_EQ(error_of(call("run_command", params(tool, {}, work))), error);
  EXPECT_EQ(activities(), (std::vector<Pair>{{"exec", "Running `" + tool.string() + "` (base_policy)"},
                                             {"error", "Command `" + tool.string() + "` failed: " + error}}));
  const std::vector<JournalEvent> events = journal();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].status, EventStatus::failed);
  EXPECT_EQ(events[0].summary, "Executed 'not-executable' (0 args) -> no exit code (0ms)");
}

TEST_F(RunCommandExecution, WhatChangedWhileTheUserWasAskedIsRefusedAfterTheApproval) {
  // Under ask the call waits for an answer, which gives the test a gap between the first checks
  // and the run.
  set_policy(Capability::run_command, PermissionPolicy::ask);
  struct Case {
    std::string name;
    std::function<void(const fs::path& tool)> change;
    std::string entry;
    std::string error;
  };
  const fs::path gone = work / "gone";
  const std::vector<Case> cases = {
      {"folder removed", [&](const fs::path&) { fs::remove_all(gone); }, "Post-approval CWD check failed: ",
       "PATH_OUTSIDE_ALLOWED_ROOT: Working directory '" + gone.string() + "' does not exist or cannot be resolved"},
      {"root removed", [&](const fs::path&) { set_roots({(build / "elsewhere").string()}); },
       "Post-approval CWD check failed: ",
       "PATH_OUTSIDE_ALLOWED_ROOT: Working directory is outside configured Allowed Roots"},
      {"program replaced",
       [&](const fs::path& tool) { test::write_text(tool, "#!/bin/sh\ntouch ran-replaced\n"); },
       "Post-approval binary check failed: ",
       "EXECUTABLE_CHANGED: Executable binary SHA-256 hash changed after approval was granted"},
  };
  for (const Case& c : cases) {
    // Each round puts back what the last one changed: the folder, the roots and, through program,
    // the script's content.
    fs::create_directories(gone);
    fs::create_directories(build / "elsewhere");
    set_roots({work.string()});
    page = std::make_shared<testing::RecordingPageEvents>();
    const fs::path tool = program("mark", "touch ran");
    // The call waits while the test holds the question open. The change has to come after
    // next_pending and before the answer: earlier, the request would be made with the changed
    // state, and later it might miss the second check.
    auto pending = start("run_command", params(tool, {}, gone));
    ApprovalRequest asked = next_pending();
    c.change(tool);
    ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_once));
    JsonValue envelope = pending.get();
    EXPECT_EQ(error_of(envelope), c.error) << c.name;
    EXPECT_EQ(activities().back(), (Pair{"error", c.entry + c.error})) << c.name;
    EXPECT_FALSE(fs::exists(gone / "ran") || fs::exists(gone / "ran-replaced")) << c.name << ": nothing ran";
  }
}

TEST_F(RunCommandExecution, ACancelOnTheDurableRoadEndsTheRunAndKillsWhatItStarted) {
  const fs::path tool = program("linger", mark + " sleep 60 & echo $! > grandchild; wait");
  CancellationToken token;
  // The run needs a thread of its own, because the cancel has to come from here while it goes on.
  // The controls are set inside the lambda, on the thread that makes the call. The token is
  // declared before the future, whose destructor waits for the run, so it outlives the run.
  auto running = std::async(std::launch::async, [&] {
    OperationControlsSlot::Scope controls(OperationControls{token});
    return execute_action(page, operations_context(state), "req-op", "run_command", std::string("op-1"), params(tool, {}, work), options);
  });
  // Once the grandchild is there, the program runs.
  const auto deadline = std::chrono::steady_clock::now() + test::kLongWait;
  // The shell creates the file before echo writes to it, so the line end is awaited and not the
  // file. A cancel sent earlier could find nothing started. Past the deadline the loop gives up
  // and the cancel is sent all the same.
  while (!test::read_text(work / "grandchild").ends_with("\n") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  token.cancel();
  const std::string error = "EXEC_CANCELLED: Running command was cancelled";
  EXPECT_EQ(error_of(running.get()), error);
  EXPECT_EQ(activities().back(), (Pair{"error", "Command `" + tool.string() + "` failed: " + error}));
  EXPECT_EQ(test::running_processes_with(mark), std::vector<pid_t>{});
  const std::vector<JournalEvent> events = journal();
  ASSERT_EQ(events.size(), 1u);
  // A cancel has a status of its own, apart from the failed of a timeout or of an exit code other
  // than 0.
  EXPECT_EQ(events[0].status, EventStatus::cancelled);
  EXPECT_EQ(events[0].operation_id, "op-1");
}

TEST_F(RunCommandExecution, ASecretKnownToTheProcessNeverShowsInOutput) {
  remember_output_secret({{"run-command-test-secret-7f3a", "[REDACTED_GITHUB_TOKEN]"}});
  // The second echo puts the value behind other characters and on stderr, so a match of whole
  // lines or of stdout alone would not do.
  const fs::path tool = program("leak", "echo run-command-test-secret-7f3a; echo x-run-command-test-secret-7f3a >&2");
  JsonValue envelope = call("run_command", params(tool, {}, work));
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  EXPECT_EQ(envelope.at("result").at("stdout"), "[REDACTED_GITHUB_TOKEN]\n");
  EXPECT_EQ(envelope.at("result").at("stderr"), "x-[REDACTED_GITHUB_TOKEN]\n");
}

}  // namespace
}  // namespace tessarune
