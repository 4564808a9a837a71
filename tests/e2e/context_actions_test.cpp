// build_context and resume_workspace end to end, from the test Worker through the
// headless driver to the harness database and back: a bundle and a resume view of a
// workspace with a task, checkpoint and events on both request roads, the refusal
// texts, a task hidden by a tombstone (and a copy of its id in other letter case that
// is not), and the composite decision (a denied constituent, an approval for the
// session that records the constituents of the requested sections).

#include <algorithm>
#include <cctype>
#include <fstream>

#include "e2e/harness_requests.h"
#include "harness/db_lock.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune::testing {
namespace {

class ContextActionsEndToEnd : public HarnessRequests {
 protected:
  void start_with_workspace(const std::optional<std::string>& name = std::nullopt) {
    start_connected();
    const std::string root = (work_dir() / "root").string();
    std::filesystem::create_directories(work_dir() / "root" / "alpha");
    std::ofstream(work_dir() / "root" / "alpha" / "AGENTS.md") << "Run the tests first.\n";
    Result<HarnessDb> db = open_harness_db(product_dir() / "harness.db");
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
    workspace_ = with_db_register_workspace(db_, root + "/alpha", name, {root}).value().workspace_id;
  }
  void set_policy_of(const std::string& capability, const std::string& policy) {
    ok_of(process_->call("set_permission_policy", {{"capability", capability}, {"policy", policy}}));
  }

  HarnessDb db_;
  std::string workspace_;
};

TEST_F(ContextActionsEndToEnd, BundleAndResumeViewOnBothRoads) {
  start_with_workspace();
  const JsonValue task =
      ok_result("start_task", {{"workspace_id", workspace_}, {"title", "Flaky"}, {"objective", "Fix the build"}});
  const std::string task_id = task["task_id"];
  ok_result("create_checkpoint", {{"workspace_id", workspace_}, {"task_id", task_id}});
  ok_result("pause_task", {{"task_id", task_id}});

  std::size_t from = mark();
  const JsonValue bundle = ok_result("build_context", {{"workspace_id", workspace_},
                                                       {"budget_tokens", 50},
                                                       {"include_sections", {"recent_events", "workspace_header", 5}},
                                                       {"include_disclosure", true}});
  EXPECT_EQ(bundle["budget_tokens"], 200);
  EXPECT_EQ(bundle["workspace_id"], workspace_);
  ASSERT_EQ(bundle["sections"].size(), 1u) << bundle.dump();  // a paused task is no active task: no anchor
  EXPECT_EQ(bundle["sections"][0]["kind"], "workspace_header");
  EXPECT_EQ(bundle["disclosure"]["algorithm_version"], "tessarune_context_retrieval_v1");
  EXPECT_FALSE(bundle.contains("anchor_journal_health"));
  EXPECT_TRUE(activities(events_since(from)).empty()) << "no success activity";

  const JsonValue report = ok_result("resume_workspace", {{"workspace_id", workspace_}, {"delta_limit", 500}});
  EXPECT_EQ(report["selection"]["selection_source"], "single_paused_task");
  EXPECT_EQ(report["selection"]["resume_required"], true);
  EXPECT_EQ(report["anchor"]["anchor_source"], "task_latest_checkpoint");
  EXPECT_EQ(report["journal_delta"]["total_events_since_anchor"], 1) << "the pause since the checkpoint";
  EXPECT_EQ(report["workspace"]["workspace_id"], workspace_);

  // With the task resumed, the durable road builds the full bundle.
  ok_result("resume_task", {{"task_id", task_id}});
  worker().send(dispatch_message("op-1", "req-op", "build_context", {{"workspace_id", workspace_}}));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed") << terminal->text;
  const JsonValue result = terminal->json["result"]["result"];
  std::vector<std::string> kinds;
  for (const JsonValue& section : result["sections"]) kinds.push_back(section["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"workspace_header", "active_task", "dev_state_summary",
                                             "instruction_docs", "git_drift", "recent_events"}));
  EXPECT_EQ(result["provenance"]["selected_task_id"], task_id);
  EXPECT_FALSE(result.contains("disclosure"));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(ContextActionsEndToEnd, RefusalTexts) {
  start_with_workspace(std::string(900, 'n'));
  EXPECT_EQ(failure("build_context", {{"include_sections", {"recent_events"}}}),
            "INVALID_ARGUMENT: 'workspace_id' is required");
  EXPECT_EQ(failure("resume_workspace", JsonValue::object()), "MISSING_ARGUMENT: 'workspace_id' is required");
  EXPECT_EQ(failure("resume_workspace", {{"delta_limit", 0}}),
            "INVALID_ARGUMENT: delta_limit must be between 1 and 200");
  EXPECT_EQ(failure("build_context", {{"workspace_id", "ws_none"}}),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");
  EXPECT_EQ(failure("resume_workspace", {{"workspace_id", "ws_none"}}),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");
  const std::string too_small = failure("build_context", {{"workspace_id", workspace_}, {"budget_tokens", 200}});
  EXPECT_TRUE(too_small.starts_with("CONTEXT_BUDGET_TOO_SMALL_FOR_CORE: Requested budget of 200 tokens is too small "
                                    "for core workspace state (requires at least "))
      << too_small;
  EXPECT_EQ(failure("build_context", {{"workspace_id", workspace_}, {"task_id", "task_none"}}),
            "TASK_NOT_FOUND: Task 'task_none' does not exist");
  EXPECT_EQ(failure("resume_workspace", {{"workspace_id", workspace_}, {"checkpoint_id", "chk_1"}}),
            "CHECKPOINT_TASK_SELECTION_REQUIRED: Cannot resolve explicit checkpoint 'chk_1' because no resumable task "
            "was selected. Specify 'task_id'.");
  EXPECT_EQ(process_->finish(), 0);
}

// A tombstone stored as "<prefix>:<id>" hides the record with that id, and only it:
// an id that differs in letter case names another record.
TEST_F(ContextActionsEndToEnd, ATombstoneHidesItsTaskAndNotACopyOfTheIdInOtherCase) {
  start_with_workspace();
  const std::string task_id =
      ok_result("start_task", {{"workspace_id", workspace_}, {"title", "Old"}, {"objective", "Gone"}})["task_id"];
  std::string upper_id = task_id;
  std::ranges::transform(upper_id, upper_id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  ASSERT_NE(upper_id, task_id);
  Result<void> tombstoned = with_harness_db(db_, [&](SqliteConnection& c) -> Result<void> {
    const std::string ws = "'" + workspace_ + "'";
    DbResult<void> done = c.execute_batch(
        "INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, cutoff_time, "
        "authenticated_account) VALUES ('run_1', " + ws + ", 'default', 'plan', '1', '1', '1', 'octo');"
        "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
        "authenticated_account, request_id, executed_at) VALUES ('exec_1', " + ws + ", 'run_1', 'x', 'octo', 'r', '1');"
        "INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, execution_id, tombstoned_at, "
        "reason_code) VALUES (" + ws + ", 'task', 'run_1:" + task_id + "', 'exec_1', '1', 'expired')");
    if (!done) return fail(done.error().display());
    return {};
  });
  ASSERT_TRUE(tombstoned) << tombstoned.error();

  EXPECT_EQ(failure("build_context", {{"workspace_id", workspace_}, {"task_id", task_id}}),
            "EVIDENCE_TOMBSTONED: Task '" + task_id + "' is tombstoned under retention policy");
  EXPECT_EQ(failure("build_context", {{"workspace_id", workspace_}, {"task_id", upper_id}}),
            "TASK_NOT_FOUND: Task '" + upper_id + "' does not exist");
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(ContextActionsEndToEnd, CompositeDecisions) {
  start_with_workspace();
  // A denied constituent denies the call.
  set_policy_of("read_file", "deny");
  std::size_t from = mark();
  const std::string denied = failure("build_context", {{"workspace_id", workspace_}});
  EXPECT_TRUE(denied.starts_with("USER_DENIED: ")) << denied;
  EXPECT_EQ(activities(events_since(from)),
            std::vector<std::string>{"error: Blocked build_context: " + denied.substr(13)});
  // Sections that do not read files are not held back by it.
  ok_result("build_context", {{"workspace_id", workspace_}, {"include_sections", {"workspace_header"}}});

  set_policy_of("resume_workspace", "deny");
  const std::string resume_denied = failure("resume_workspace", {{"workspace_id", workspace_}});
  EXPECT_TRUE(resume_denied.starts_with("USER_DENIED: ")) << resume_denied;

  // Asked, and allowed for the session: the grant lists the constituents of the sections asked for.
  set_policy_of("build_context", "ask");
  from = mark();
  worker().send(command_message("req-ask", "build_context",
                                JsonValue{{"workspace_id", workspace_}, {"include_sections", {"recent_events"}}}));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-ask", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "allow_session"));
  std::optional<WireMessage> result = worker().wait_for_result("req-ask");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->json["ok"], true) << result->text;
  const std::vector<std::string> entries = activities(events_since(from));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), "info: Waiting for approval to build context for '" + workspace_ + "'");
  const JsonValue grants = state()["session_grants"];
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["capability"], "build_context");
  EXPECT_EQ(grants[0]["approved_constituents"],
            JsonValue({"inspect_workspace", "get_task_state", "get_task_history", "get_checkpoint", "build_context"}));
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
