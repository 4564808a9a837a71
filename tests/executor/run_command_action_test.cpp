// run_command through the executor up to its decision: the refusals before the
// decision with their entries and texts, the approval request with the command's
// fields, each answer of the user, the risk class the decision records, and an
// allowed command that runs.

#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "execution/programs/executable_fingerprint.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "harness/tasks/task_access.h"
#include "permissions/decision_sink.h"
#include "support/scoped_env.h"
#include "support/workspace_rows.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::trace_of;
using Pair = std::pair<std::string, std::string>;

// Fixture for run_command calls on a scratch tree where `work` is the Allowed Root and `outside`
// lies beside it. A test uses call, which returns the finished envelope, or start, which returns a
// future so that the test can answer the approval request while the call waits. Without set_policy
// a command is put to the user, so a call that gets as far as the decision needs a policy, an
// answer or a short time-out.
class RunCommand : public test::ExecutorTest {
 protected:
  fs::path work = scratch / "work";
  fs::path outside = scratch / "outside";
  // Canonical because the approval request's resolved_binary is compared with it: where
  // /usr/bin/ls is a symbolic link, the request names the link's target. fs::canonical throws when
  // the path is missing, so the fixture needs this program on the machine.
  fs::path ls = fs::canonical("/usr/bin/ls");
  // HOME lies in the scratch tree so that a search through home folders such as ~/.bun/bin does
  // not depend on the tools of whoever runs the tests. The initializer may use scratch because
  // base class members are built first.
  test::ScopedEnv env{{"HOME", (scratch / "home").string()}};

  // `sub` stays empty, which the listing in AnAllowedCommandRuns relies on. A failed ASSERT_TRUE
  // in SetUp keeps the test body from running, so the bodies can dereference harness_db without a
  // check.
  void SetUp() override {
    fs::create_directories(work / "sub");
    fs::create_directories(outside);
    set_roots({work.string()});
    state.harness_db = open_harness_db(scratch / "harness.db");
    ASSERT_TRUE(state.harness_db) << state.harness_db.error();
  }
  // Makes `work` a registered workspace.
  void register_work() {
    (void)state.harness_db->connection->run(
        [&](SqliteConnection& c) { testing::insert_workspace_row(c, {"ws_w", "work", work.string()}); });
  }
  // Reads the workspace id that register_work inserts. The limit of 100 is far above the four
  // events expected below, so a surplus event changes the count instead of being cut off.
  std::vector<JournalEvent> journal() {
    return with_db_get_task_history(*state.harness_db, {.workspace_id = "ws_w", .limit = 100}).value();
  }

  // An empty vector becomes an empty JSON array, so args is present in these calls. Tests of
  // missing or mistyped fields build their JSON by hand.
  static JsonValue params(const std::string& command, std::vector<std::string> args, const fs::path& cwd) {
    return JsonValue{{"command", command}, {"args", args}, {"cwd", cwd.string()}};
  }
};

TEST_F(RunCommand, ArgumentRefusalsComeWithoutEntries) {
  EXPECT_EQ(test::error_of(call("run_command")), "Missing parameters for run_command");
  EXPECT_EQ(test::error_of(call("run_command", JsonValue{{"cwd", work.string()}})),
            "COMMAND_REQUIRED: Executable program name is required");
  EXPECT_EQ(test::error_of(call("run_command", JsonValue{{"command", "ls"}})),
            "CWD_REQUIRED: Working directory cwd is required");
  // Not even a state event may appear here, whereas the refusals in the next test each leave an
  // error entry.
  EXPECT_TRUE(page->events().empty());
}

// These commands are refused although the policy would ask about them. If one got through to the
// decision, the activities would hold a "Waiting for approval" entry and the exact comparison
// would fail.
TEST_F(RunCommand, RefusalsBeforeTheDecision) {
  struct Case {
    JsonValue params;
    std::string error;
    std::string entry;
  };
  const std::string outside_cwd = "PATH_OUTSIDE_ALLOWED_ROOT: Working directory is outside configured Allowed Roots";
  const std::string forbidden = "SECURITY_BLOCKED: Program 'bash' is forbidden by execution security policy";
  const std::string inline_code =
      "INLINE_SCRIPT_BLOCKED: Inline code execution flags (-c / -e / --eval) are forbidden. Execute an allowed "
      "script file instead.";
  const std::string git_flag = "SECURITY_BLOCKED: Flag '-c' is forbidden by execution security policy";
  // The entry's prefix differs with the check that refused. bash also carries -c, yet its text is
  // the one for a forbidden program, so the program's name is judged before its flags. The same -c
  // on git is refused as a flag of git and not as inline code.
  const std::vector<Case> cases = {
      {params("ls", {}, outside), outside_cwd, "Blocked command execution: " + outside_cwd},
      {params("bash", {"-c", "id"}, work), forbidden, "Blocked command 'bash': " + forbidden},
      {params("perl", {"-e", "1"}, work), inline_code, "Blocked command argument: " + inline_code},
      {params("git", {"-c", "core.pager=x", "log"}, work), git_flag, "Blocked dangerous command 'git': " + git_flag},
  };
  for (const Case& c : cases) {
    // A fresh page for each case, so that the comparison below sees one entry and not those of the
    // cases before it.
    page = std::make_shared<testing::RecordingPageEvents>();
    JsonValue envelope = call("run_command", c.params);
    EXPECT_EQ(test::error_of(envelope), c.error);
    EXPECT_EQ(trace_of(*page).activities, (std::vector<Pair>{{"error", c.entry}}));
  }
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty()) << "nothing was put to the user";
}

TEST_F(RunCommand, AProgramThatIsNotFoundCarriesItsDetails) {
  JsonValue envelope = call("run_command", params("no-such-tool-anywhere", {"x"}, work));
  const std::string message =
      "COMMAND_NOT_FOUND: Executable binary 'no-such-tool-anywhere' not found in trusted executable directories";
  EXPECT_EQ(test::error_of(envelope), message);
  const JsonValue& details = envelope.at("error_details");
  EXPECT_EQ(details.at("program"), "no-such-tool-anywhere");
  EXPECT_EQ(details.at("platform"), "linux");
  // Pins the length of the search list, with the check of its last element; adding or removing a
  // searched directory has to change this number too.
  EXPECT_EQ(details.at("searched_locations").size(), 11u);
  EXPECT_EQ(details.at("searched_locations").back(), "~/.bun/bin");
  EXPECT_EQ(details.at("hint"), "Use an explicit executable path if the tool is installed outside trusted directories.");
  // With the four keys checked above, the size shows that the details carry nothing else.
  EXPECT_EQ(details.size(), 4u);
  EXPECT_EQ(trace_of(*page).activities,
            (std::vector<Pair>{{"error", "Blocked command 'no-such-tool-anywhere': " + message}}));

  // A command given as a path is not looked up in the directories, so the list of searched
  // locations is empty.
  JsonValue by_path = call("run_command", params((work / "missing-tool").string(), {}, work));
  EXPECT_TRUE(by_path.at("error_details").at("searched_locations").empty());
  // A program refused by policy carries details as well, with a hint that points to the policy
  // instead of an explicit path.
  JsonValue forbidden = call("run_command", params("sudo", {"ls"}, work));
  EXPECT_EQ(forbidden.at("error_details").at("hint"),
            "Use an executable permitted by Tessarune's deterministic execution policy.");
}

TEST_F(RunCommand, AnAllowedCommandRuns) {
  set_policy(Capability::run_command, PermissionPolicy::allow);
  JsonValue envelope = call("run_command", params("ls", {"-a", "sub"}, work));
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  // `sub` is empty, so -a lists just the two dot entries. The relative argument also shows that
  // the program ran with `work` as its directory.
  EXPECT_EQ(envelope.at("result").at("stdout"), ".\n..\n");
  EXPECT_EQ(envelope.at("result").at("exit_code"), 0);
  const std::vector<std::string> lines = trace_of(*page).lines;
  // An allow by policy gives one state line and no waiting entry; the approved run further down
  // has two state lines around its waiting entry. "base_policy" is the decision's reason, where an
  // approved command shows "approved_once".
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "state");
  EXPECT_EQ(lines[1], "activity:exec:Running `ls -a sub` (base_policy)");
  // Compared by its beginning only, since what follows the exit code is not fixed from run to run.
  EXPECT_TRUE(lines[2].starts_with("activity:exec:`ls -a sub` finished (exit 0, ")) << lines[2];
}

TEST_F(RunCommand, DeniedByPolicy) {
  set_policy(Capability::run_command, PermissionPolicy::deny);
  const std::string message = "Action 'run_command' is denied by your local desktop policy.";
  EXPECT_EQ(test::error_of(call("run_command", params("ls", {"-la"}, work))), "USER_DENIED: " + message);
  // The entry repeats the refusal without its USER_DENIED code, and it comes before the state
  // event. For the allowed command above, the state event comes first.
  EXPECT_EQ(trace_of(*page).lines,
            (std::vector<std::string>{"activity:error:Blocked command 'ls -la': " + message, "state"}));
}

TEST_F(RunCommand, TheApprovalRequestShowsWhatWillRun) {
  // The arguments mix strings with a number and a null, and the cwd ends in a slash. The request
  // below shows both cleaned up: the command line holds just the two strings, and target and cwd
  // have lost the slash.
  auto pending = start("run_command", JsonValue{{"command", "ls"},
                                                {"args", {"-la", "my file", 1, nullptr}},
                                                {"cwd", (work / "sub").string() + "/"},
                                                {"timeout_secs", 600}});
  ApprovalRequest asked = next_pending();
  // Taken from the file by the test itself, so the request's hash, size, mtime and inode are
  // checked against the real program and not against fixed values.
  const ExecutableFingerprint fingerprint = fingerprint_executable(ls).value();
  EXPECT_EQ(asked.capability, Capability::run_command);
  EXPECT_EQ(asked.target, (work / "sub").string());
  EXPECT_EQ(asked.scope.kind, GrantScopeKind::directory);
  EXPECT_EQ(asked.scope.path, work / "sub");
  // An argument with a space is quoted, so the user can tell one argument `my file` from two
  // arguments `my` and `file`.
  EXPECT_EQ(asked.command_line, "ls -la \"my file\"");
  EXPECT_EQ(asked.resolved_binary, ls.string());
  EXPECT_EQ(asked.binary_sha256, fingerprint.sha256);
  EXPECT_EQ(asked.binary_size, fingerprint.size);
  EXPECT_EQ(asked.binary_mtime, fingerprint.mtime);
  EXPECT_EQ(asked.binary_inode, fingerprint.inode);
  EXPECT_EQ(asked.cwd, (work / "sub").string());
  EXPECT_EQ(asked.risk_level, "low");
  EXPECT_EQ(asked.timeout_secs, 600u) << "the requested limit, not the enforced one";
  EXPECT_FALSE(asked.diff_preview);
  // The answer asks for a session grant on purpose. The command runs, but the grant list stays
  // empty and the running entry says approved_once, so the next command would have to be asked
  // about again.
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_session));
  JsonValue envelope = pending.get();
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  // The envelope is still ok: a program that ran and ended with a non-zero code is a result of the
  // action, not an error of it.
  EXPECT_EQ(envelope.at("result").at("exit_code"), 2) << "the file is not there";
  EXPECT_TRUE(session_grants(state).empty()) << "a command is never granted for the session";
  const std::string waiting =
      "activity:info:Waiting for approval to run `ls -la \"my file\"` (" + ls.string() + ") in " + (work / "sub").string();
  std::vector<std::string> lines = trace_of(*page).lines;
  // One state event when the request appears and one when it is answered, then the running and
  // finished entries. The last is checked by its beginning, as its tail varies.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
            (std::vector<std::string>{"state", waiting, "state",
                                      "activity:exec:Running `ls -la \"my file\"` (approved_once)"}));
  EXPECT_TRUE(lines[4].starts_with("activity:exec:`ls -la \"my file\"` finished (exit 2, ")) << lines[4];
}

TEST_F(RunCommand, HiddenCharactersAreShownEscapedForApproval) {
  // Read raw, "report<U+202E>fdp.sh" shows as "reporths.pdf"; a zero-width space
  // hides in a name.
  const fs::path folder = work / "sub\u200b";
  fs::create_directories(folder);
  auto pending = start("run_command", params("ls", {"report\u202efdp.sh", "-l"}, folder));
  ApprovalRequest asked = next_pending();
  const std::string shown_folder = "\"" + work.string() + "/sub\\u{200b}\"";
  EXPECT_EQ(asked.command_line, "ls \"report\\u{202e}fdp.sh\" -l");
  EXPECT_EQ(asked.target, shown_folder);
  EXPECT_EQ(asked.cwd, shown_folder);
  // Only the texts for the user are escaped. A grant path holding the escaped form would name a
  // folder that does not exist.
  EXPECT_EQ(asked.scope.path, folder) << "the grant's path is the folder itself";
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::deny));
  EXPECT_EQ(test::error_of(pending.get()), "USER_DENIED: Execution denied by user");
  EXPECT_EQ(trace_of(*page).activities,
            (std::vector<Pair>{{"info", "Waiting for approval to run `ls \"report\\u{202e}fdp.sh\" -l` (" + ls.string() +
                                            ") in " + shown_folder},
                               {"info", "Denied command: `ls \"report\\u{202e}fdp.sh\" -l`"}}));
}

// Three endings without a run, told apart by their traces. A denial writes its entry before the
// closing state event, a time-out writes it between two state events, and a discarded request
// writes no entry at all.
TEST_F(RunCommand, TheUsersOtherAnswers) {
  auto denied = start("run_command", params("ls", {}, work));
  answer_next(ApprovalDecision::deny);
  EXPECT_EQ(test::error_of(denied.get()), "USER_DENIED: Execution denied by user");
  const std::string waiting = "activity:info:Waiting for approval to run `ls` (" + ls.string() + ") in " + work.string();
  EXPECT_EQ(trace_of(*page).lines,
            (std::vector<std::string>{"state", waiting, "activity:info:Denied command: `ls`", "state"}));

  page = std::make_shared<testing::RecordingPageEvents>();
  // Short enough that the blocking call returns by itself, as nobody answers it.
  options.approval_timeout = std::chrono::milliseconds(30);
  EXPECT_EQ(test::error_of(call("run_command", params("ls", {}, work))),
            "APPROVAL_TIMEOUT: User did not respond in time");
  EXPECT_EQ(trace_of(*page).lines, (std::vector<std::string>{"state", waiting, "state",
                                                              "activity:info:Approval timed out for command: `ls`",
                                                              "state"}));
  // A request that timed out must also leave the list, or the user could still answer a call that
  // has ended.
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());

  // The request goes away without an answer (the connection ended).
  page = std::make_shared<testing::RecordingPageEvents>();
  // Back to the long wait; with the 30 ms of the previous step the call could time out before the
  // request is discarded.
  options.approval_timeout = test::kLongWait;
  auto cancelled = start("run_command", params("ls", {}, work));
  discard_pending_approval(*state.approvals, next_pending().approval_id);
  EXPECT_EQ(test::error_of(cancelled.get()), "APPROVAL_CANCELLED: Request was cancelled");
  EXPECT_EQ(trace_of(*page).lines, (std::vector<std::string>{"state", waiting, "state", "state"}));
}

// Four refusals from different stages, each with its own folder, then one outside the workspace.
// The events are expected in the order of the calls.
TEST_F(RunCommand, RefusalsAreJournaledInTheirWorkspace) {
  register_work();
  const std::string perl_inline =
      "INLINE_SCRIPT_BLOCKED: Inline code execution flags (-c / -e / --eval) are forbidden. Execute an allowed "
      "script file instead.";
  EXPECT_EQ(test::error_of(call("run_command", params("perl", {"-e", "1"}, work / "sub"))), perl_inline);
  // The folder does not exist and cannot be resolved, but the path as given lies under `work`, so
  // the refusal is still journaled there, as [gone].
  EXPECT_EQ(test::error_of(call("run_command", params("ls", {}, work / "gone"))),
            "PATH_OUTSIDE_ALLOWED_ROOT: Working directory '" + (work / "gone").string() +
                "' does not exist or cannot be resolved");
  set_policy(Capability::run_command, PermissionPolicy::deny);
  call("run_command", params("rm", {"-rf", "x"}, work));
  set_policy(Capability::run_command, PermissionPolicy::ask);
  options.approval_timeout = std::chrono::milliseconds(30);
  call("run_command", params("ls", {}, work / "sub"));
  // Outside every workspace nothing is journaled.
  call("run_command", params("perl", {"-e", "1"}, scratch.path()));

  const std::vector<JournalEvent> events = journal();
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> seen;
  for (const JournalEvent& event : events) {
    EXPECT_EQ(event.kind, EventKind::execution);
    EXPECT_EQ(event.tool_name, "run_command");
    EXPECT_EQ(event.request_id, "req-1");
    // Nothing was started, so there is no exit code, and the duration is zero.
    EXPECT_FALSE(event.exit_code);
    EXPECT_EQ(event.duration_ms, 0u);
    std::string refs;
    for (const std::string& ref : event.target_refs) refs += "[" + ref + "]";
    // Folds status, target references and summary into one line, so that a failing comparison
    // shows the whole event. A call in `work` itself gives "denied [.] Blocked 'rm' (2 args) ->
    // …".
    seen.push_back(format_event_status(event.status).get<std::string>() + " " + refs + " " + event.summary);
  }
  // The summary gives the number of arguments and not their text, and names the folder unless it
  // is the workspace root. The reason code need not match the error's: perl's error begins with
  // INLINE_SCRIPT_BLOCKED, its event says SECURITY_BLOCKED.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "denied [sub] Blocked 'perl' (2 args) in 'sub' -> reason_code = SECURITY_BLOCKED",
                      "denied [gone] Blocked 'ls' (0 args) in 'gone' -> reason_code = PATH_OUTSIDE_ALLOWED_ROOT",
                      "denied [.] Blocked 'rm' (2 args) -> reason_code = USER_DENIED",
                      "timed_out [sub] Blocked 'ls' (0 args) in 'sub' -> reason_code = APPROVAL_TIMEOUT",
                  }));
}

TEST_F(RunCommand, AJournalThatCannotBeWrittenIsAWarning) {
  // Has to come before the next line, because it needs the open connection that is then replaced
  // by an error.
  register_work();
  state.harness_db = fail("no database in this test");
  JsonValue envelope = call("run_command", params("perl", {"-e", "1"}, work));
  EXPECT_EQ(envelope.at("journal_warning"), "JOURNAL_STORAGE_UNAVAILABLE");
  EXPECT_EQ(trace_of(*page).activities.size(), 2u) << "the refusal's entry and the journal's";
}

TEST_F(RunCommand, TheDecisionRecordsTheCommandsRiskClass) {
  auto risk_of = [&](const std::string& command, std::vector<std::string> args) {
    DecisionSinkSlot::Scope sink(std::make_shared<DecisionSinkCell>());
    call("run_command", params(command, std::move(args), work));
    std::optional<TrustDecision> decision = recorded_trust_decision(sink.value());
    return decision ? std::string(risk_class_text(decision->risk)) : "<none>";
  };
  // Allow lets the commands run without an answer, and the decision still records their risk. They
  // do run, so the arguments are chosen to be harmless: rm is given a name that does not exist in
  // `work`.
  set_policy(Capability::run_command, PermissionPolicy::allow);
  EXPECT_EQ(risk_of("git", {"status"}), "routine");
  EXPECT_EQ(risk_of("git", {"push", "origin"}), "high_risk");
  EXPECT_EQ(risk_of("rm", {"-rf", "nothing-here"}), "high_risk");
  EXPECT_EQ(risk_of("ls", {}), "unknown");
  // The full path gets the same class as the bare name.
  EXPECT_EQ(risk_of(ls.string(), {}), "unknown");

  // approve_for_me lets a routine command through without asking.
  set_policy(Capability::run_command, PermissionPolicy::ask);
  TrustScope scope;
  scope.authority.roots = {work};
  scope.authority.sandbox_scope = SandboxScope::allowed_roots;
  scope.policy.mode = TrustMode::approve_for_me;
  // Stays installed until the test ends, so it applies to the call below. The policy is set back
  // to ask first, so the call's success must come from the trust mode and not from an allow.
  TrustScopeSlot::Scope installed(scope);
  JsonValue envelope = call("run_command", params("git", {"status"}, work));
  ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
  EXPECT_EQ(envelope.at("result").at("exit_code"), 128) << "the folder is no repository";
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
}

}  // namespace
}  // namespace tessarune
