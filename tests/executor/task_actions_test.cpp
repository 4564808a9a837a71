// The task and checkpoint actions through the executor, on a real harness database
// with a registered workspace: argument and storage refusals, how each action finds
// its workspace, the approval texts, the activity of each success and the results.

#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"
#include "operations/executor/journal_write.h"

namespace tessarune::test {
namespace {

// Fixture with two registered workspaces, alpha_ and beta_, which lets a test name a task of one
// workspace together with the other.
class TaskActions : public WorkspaceExecutorTest {
 protected:
  // Starts a task through the executor and returns its id. A workspace takes one task in progress
  // at a time, so a second call for the same workspace is refused until the first task is paused
  // or finished. Each success also adds a "Started task" entry to the page, which tests that
  // compare activities must allow for.
  std::string new_task(const std::string& workspace_id, const std::string& title = "T") {
    return ok(call("start_task", JsonValue{{"workspace_id", workspace_id}, {"title", title}}))["task_id"];
  }
  std::vector<std::pair<std::string, std::string>> activities() const { return trace_of(*page).activities; }
};

TEST_F(TaskActions, RefusesMissingArgumentsBeforeTheStorage) {
  // With the storage gone, a call that reaches it answers HARNESS_STORAGE_UNAVAILABLE. Any other
  // text therefore proves that the arguments were refused first.
  state.harness_db = fail("DB_OPEN_ERROR: gone");
  struct Case {
    std::string action;
    JsonValue params;
    std::string error;
  };
  // A value of the wrong type counts as missing, such as the number 5 for task_id, and so does an
  // empty workspace_id for start_task. get_task_history differs: an empty task_id counts as given,
  // so that row gets as far as the storage, while the number 1 does not. The last two rows are the
  // ones that pass the argument check.
  const std::vector<Case> cases = {
      {"start_task",
       {{"workspace_id", ""}, {"title", "T"}},
       "MISSING_ARGUMENT: 'workspace_id' and 'title' are required"},
      {"pause_task", {{"task_id", 5}}, "MISSING_ARGUMENT: 'task_id' is required"},
      {"list_tasks", JsonValue::object(), "MISSING_ARGUMENT: 'workspace_id' is required"},
      {"create_checkpoint", {{"workspace_id", "w"}}, "MISSING_ARGUMENT: 'workspace_id' and 'task_id' are required"},
      {"get_checkpoint", {{"task_id", "t"}}, "MISSING_ARGUMENT: 'task_id' and 'checkpoint_id' are required"},
      {"get_task_history",
       {{"task_id", 1}},
       "SCOPE_REQUIRED: Either 'task_id' or 'workspace_id' is required for get_task_history"},
      {"get_task_state", {{"task_id", "t"}}, "HARNESS_STORAGE_UNAVAILABLE: DB_OPEN_ERROR: gone"},
      {"get_task_history", {{"task_id", ""}}, "HARNESS_STORAGE_UNAVAILABLE: DB_OPEN_ERROR: gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(call(c.action, c.params)), c.error) << c.action;
  EXPECT_TRUE(activities().empty());
}

// One task goes through start, pause, resume, checkpoint and finish, with a refused call after the
// start and another after the pause. The steps depend on each other, so moving one changes the
// sequence numbers and counts below.
TEST_F(TaskActions, RunsATaskThroughItsLifeCycle) {
  const JsonValue task =
      ok(call("start_task", JsonValue{{"workspace_id", alpha_.workspace_id}, {"title", "Ship"}, {"client", "cli"}}));
  EXPECT_EQ(task["status"], "in_progress");
  EXPECT_EQ(task["objective"], "");
  // The client argument becomes the label only; the account is filled in from the call's context
  // and not from the parameters.
  EXPECT_EQ(task["started_by"], (JsonValue{{"authenticated_account", "authorized-user"}, {"client_label", "cli"}}));
  const std::string id = task["task_id"];
  // The first task is still in progress, so the second start is refused, and the text names the
  // task that blocks it.
  EXPECT_EQ(error_of(call("start_task", JsonValue{{"workspace_id", alpha_.workspace_id}, {"title", "Two"}})),
            "ACTIVE_TASK_EXISTS: Workspace '" + alpha_.workspace_id + "' already has an active in_progress task '" +
                id + "' ('Ship'). Pause or finish it first.");

  EXPECT_EQ(ok(call("pause_task", JsonValue{{"task_id", id}, {"reason", "later"}}))["status"], "paused");
  EXPECT_EQ(error_of(call("pause_task", JsonValue{{"task_id", id}})),
            "INVALID_TASK_STATE: Cannot pause task in 'paused' state (must be in_progress)");
  EXPECT_EQ(ok(call("resume_task", JsonValue{{"task_id", id}}))["status"], "in_progress");
  const JsonValue checkpoint = ok(call(
      "create_checkpoint", JsonValue{{"workspace_id", alpha_.workspace_id}, {"task_id", id}, {"client_note", "n"}}));
  // This is the one checkpoint the test asks for, yet it is number 2, and the list below counts 3.
  // The life cycle calls therefore make checkpoints of their own, at least one before this point
  // and one after it.
  EXPECT_EQ(checkpoint["checkpoint_seq"], 2);
  // An outcome that is no string is no outcome.
  const JsonValue finished = ok(call("finish_task", JsonValue{{"task_id", id}, {"outcome", 3}, {"summary", "done"}}));
  EXPECT_EQ(finished["status"], "completed");
  // The number 3 is dropped and the outcome is null, but the task is completed all the same and
  // keeps its summary.
  EXPECT_TRUE(finished["client_outcome"].is_null());
  EXPECT_EQ(finished["client_summary"], "done");

  // Five entries for five successes. The refused second start and the refused second pause leave
  // none, since both fail in the store and not in the permission decision.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"info", "Started task 'Ship' on workspace " + alpha_.workspace_id},
      {"info", "Paused task 'Ship'"},
      {"info", "Resumed task 'Ship'"},
      {"info", "Created checkpoint #2 for task " + id},
      {"info", "Finished task 'Ship'"},
  };
  EXPECT_EQ(activities(), expected);

  // The workspace is named by its root path here, which list_tasks accepts in place of the id.
  const JsonValue tasks = ok(call("list_tasks", JsonValue{{"workspace_id", alpha_.canonical_root}}));
  ASSERT_EQ(tasks["tasks"].size(), 1u);
  EXPECT_EQ(tasks["tasks"][0]["task_id"], id);
  const JsonValue summary = ok(call("get_task_state", JsonValue{{"task_id", id}}));
  EXPECT_EQ(summary["event_count"], 7);
  EXPECT_EQ(summary["journal_health"], "healthy");
  // The finish was the last call, yet the last event is a create_checkpoint: finishing a task also
  // records a checkpoint, after the event of the finish itself.
  EXPECT_EQ(summary["last_event"]["tool_name"], "create_checkpoint");
  const JsonValue page = ok(call("list_checkpoints", JsonValue{{"task_id", id}, {"limit", 2}}));
  // The total counts all three checkpoints although the limit is 2, and the cursor is set because
  // one is left over.
  EXPECT_EQ(page["total_count"], 3);
  EXPECT_EQ(page["next_cursor"], 2);
  // Read back after the finish, the checkpoint equals the JSON returned on its creation, so later
  // steps of the task do not alter a stored checkpoint.
  EXPECT_EQ(ok(call("get_checkpoint", JsonValue{{"task_id", id}, {"checkpoint_id", checkpoint["checkpoint_id"]}})),
            checkpoint);
}

TEST_F(TaskActions, ReadsTheJournalOfATaskOrAWorkspace) {
  const std::string id = new_task(alpha_.workspace_id);
  JsonValue events = ok(call("get_task_history", JsonValue{{"task_id", id}}))["events"];
  // A start alone leaves two events, the first being the start itself.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["tool_name"], "start_task");
  // before_seq excludes the event it names: with the second event's number, just the first is
  // left. The limit of -1 is neither refused nor taken as zero, or the list would be empty.
  events = ok(call("get_task_history", JsonValue{{"workspace_id", alpha_.workspace_id},
                                                 {"kind", "task_lifecycle"},
                                                 {"limit", -1},
                                                 {"before_seq", events[1]["event_seq"]}}))["events"];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(ok(call("get_task_history", JsonValue{{"workspace_id", beta_.workspace_id}}))["events"].empty());

  // Both given: the task's workspace must be the one named, byte for byte.
  EXPECT_EQ(error_of(call("get_task_history", JsonValue{{"task_id", id}, {"workspace_id", alpha_.canonical_root}})),
            "TASK_WORKSPACE_MISMATCH: Task '" + id + "' belongs to workspace '" + alpha_.workspace_id + "', not '" +
                alpha_.canonical_root + "'");
  // The empty id is looked up like any other and not found; it does not fall back to asking for a
  // scope.
  EXPECT_EQ(error_of(call("get_task_history", JsonValue{{"task_id", ""}})), "TASK_NOT_FOUND: Task '' does not exist");
}

TEST_F(TaskActions, ReportsStoreRefusalsUnchanged) {
  const std::string a = new_task(alpha_.workspace_id);
  const std::string b = new_task(beta_.workspace_id);
  // The checkpoint belongs to the task in beta_. It exists, so the refusal further down shows that
  // get_checkpoint searches within the given task and not by the checkpoint's id alone.
  const std::string checkpoint_of_b =
      ok(call("create_checkpoint", JsonValue{{"workspace_id", beta_.workspace_id}, {"task_id", b}}))["checkpoint_id"];
  // The workspace and the task both exist, but the task is in beta_, so the pair is refused and no
  // checkpoint is made in either.
  EXPECT_EQ(error_of(call("create_checkpoint", JsonValue{{"workspace_id", alpha_.workspace_id}, {"task_id", b}})),
            "TASK_WORKSPACE_MISMATCH: Task '" + b + "' belongs to workspace '" + beta_.workspace_id + "', not '" +
                alpha_.workspace_id + "'");
  EXPECT_EQ(error_of(call("get_checkpoint", JsonValue{{"task_id", a}, {"checkpoint_id", checkpoint_of_b}})),
            "CHECKPOINT_NOT_FOUND: Checkpoint '" + checkpoint_of_b + "' not found for task '" + a + "'");
  EXPECT_EQ(error_of(call("list_checkpoints", JsonValue{{"task_id", a}, {"before_seq", 2}, {"after_seq", 1}})),
            "INVALID_ARGUMENT: Cannot specify both 'before_seq' and 'after_seq' simultaneously");
  EXPECT_EQ(error_of(call("resume_task", JsonValue{{"task_id", "task_none"}})),
            "TASK_NOT_FOUND: Task 'task_none' does not exist");
  EXPECT_EQ(error_of(call("list_tasks", JsonValue{{"workspace_id", "ws_none"}})),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");
}

TEST_F(TaskActions, AsksTheUserWithTheActionsTexts) {
  const std::string id = new_task(alpha_.workspace_id, "Ask me");
  set_policy(Capability::pause_task, PermissionPolicy::ask);
  // Started as a future because the call waits for the answer that this thread gives below.
  std::future<JsonValue> paused = start("pause_task", JsonValue{{"task_id", id}});
  const ApprovalRequest request = next_pending();
  // The request holds only a task id, so the target shows that the workspace was found through the
  // task.
  EXPECT_EQ(request.target, alpha_.canonical_root);
  ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, ApprovalDecision::deny));
  EXPECT_EQ(error_of(paused.get()), "USER_DENIED: Action was denied by user");

  set_policy(Capability::list_tasks, PermissionPolicy::ask);
  std::future<JsonValue> listed = start("list_tasks", JsonValue{{"workspace_id", alpha_.workspace_id}});
  // The id of the answered request is passed in so that next_pending skips it and waits for the
  // new one.
  ASSERT_TRUE(answer_pending_approval(*state.approvals, next_pending({request.approval_id}).approval_id,
                                      ApprovalDecision::allow_session));
  EXPECT_TRUE(listed.get().value("ok", false));
  const std::vector<SessionGrant> grants = session_grants(state);
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0].capability, Capability::list_tasks);
  // The session grant covers the root of alpha_ and not the whole device, because the action was
  // asked about that folder.
  EXPECT_EQ(grants[0].scope.kind, GrantScopeKind::directory);
  EXPECT_EQ(grants[0].scope.path, alpha_.canonical_root);

  set_policy(Capability::start_task, PermissionPolicy::deny);
  // Kept because the activity entry repeats this text. Only its code is checked here; the expected
  // entry below is built from the rest, with the 13 characters of "USER_DENIED: " cut off.
  const std::string refused =
      error_of(call("start_task", JsonValue{{"workspace_id", beta_.workspace_id}, {"title", "No"}}));
  EXPECT_TRUE(refused.starts_with("USER_DENIED: ")) << refused;

  // An unknown task is refused before anybody is asked.
  set_policy(Capability::get_task_state, PermissionPolicy::ask);
  // The policy is ask and nobody answers, so this call returns at once only because the lookup
  // comes before the decision. The entries below hold no waiting line for it.
  EXPECT_EQ(error_of(call("get_task_state", JsonValue{{"task_id", "task_none"}})),
            "TASK_NOT_FOUND: Task 'task_none' does not exist");

  std::vector<std::string> lines;
  // Drops the entry that new_task left, so that just the entries of the asked and refused actions
  // are compared.
  for (const auto& [kind, message] : activities())
    if (!message.starts_with("Started task")) lines.push_back(kind + ": " + message);
  // The granted listing adds nothing after its waiting line, so a successful list_tasks writes no
  // entry of its own. The pause is named by task id here, while the entry of a successful pause
  // shows the title.
  const std::vector<std::string> expected = {
      "info: Waiting for approval to pause task '" + id + "'",
      "error: Denied pause_task for " + id,
      "info: Waiting for approval to list tasks in 'alpha'",
      "error: Blocked start_task: " + refused.substr(std::string("USER_DENIED: ").size()),
  };
  EXPECT_EQ(lines, expected);
}

// A lost event cannot be found in the journal, so it has to show in the task's health instead. The
// test loses one on purpose and then reads the health in the task state, in a new checkpoint and
// in the checkpoint of the finish.
TEST_F(TaskActions, ReportsADegradedJournalOnceAnActionsEventIsLost) {
  const std::string id = new_task(alpha_.workspace_id);
  // A file action's event that cannot be stored (its workspace row is gone).
  const std::string request_id = "req-lost";
  const std::string action = "stat_file";
  const std::optional<JsonValue> no_params;
  const OperationsContext operations = operations_context(state);
  // Calls the journal step directly with a hand-made call, because a request through the executor
  // would find a registered workspace and its event would be stored.
  const ExecutorCall file_call{*page, operations, request_id, action, std::nullopt, ActionParams(no_params), {}, "octo",
                               options};
  // The id has no row, though the root is that of alpha_. Storing the event fails on the id, and
  // the failure comes back as a code that the caller can pass on.
  const RequestWorkspaceContext gone{"ws_gone", std::nullopt, alpha_.canonical_root, false};
  EXPECT_EQ(journal_call_outcome(file_call, gone, ActionJournalEntry{}), "JOURNAL_WRITE_FAILED");

  const JsonValue summary = ok(call("get_task_state", JsonValue{{"task_id", id}}));
  // The lost event was meant for ws_gone, but a task in alpha_ reports it: the health is not kept
  // per workspace or task.
  EXPECT_EQ(summary["journal_health"], "degraded");
  EXPECT_EQ(summary["warnings"],
            (JsonValue::array({"JOURNAL_WRITE_FAILED: One or more previous events could not be recorded"})));
  EXPECT_EQ(ok(call("create_checkpoint", JsonValue{{"workspace_id", alpha_.workspace_id}, {"task_id", id}}))
                ["journal_health"],
            "degraded");
  // For the rest of the process, whatever succeeds meanwhile.
  const JsonValue finished = ok(call("finish_task", JsonValue{{"task_id", id}}));
  // Reads the checkpoint that the finish left behind, so the degraded health is checked in a
  // stored record and not just in a direct answer.
  const JsonValue last = ok(call("get_checkpoint", JsonValue{{"task_id", id},
                                                             {"checkpoint_id", finished["latest_checkpoint_id"]}}));
  EXPECT_EQ(last["journal_health"], "degraded");
}

}  // namespace
}  // namespace tessarune::test
