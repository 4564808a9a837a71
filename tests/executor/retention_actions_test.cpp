// The retention actions through the executor, on a real harness database with a
// registered workspace: policies read, set and refused; plans, runs and executions
// read back with their limits and not-found texts; the approval texts and session
// grants of each action; and execute_retention's two stages with the one grant they
// may leave.

#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"
#include "permissions/session_grants.h"
#include "support/database_rows.h"
#include "support/workspace_rows.h"

namespace tessarune::test {
namespace {

using C = Capability;

// Far after every stamp of the fixture: each old record is past its time limit.
constexpr const char* kLater = "4000000000";

// The helpers work on the same harness.db file that the tests expect the executor to use, each
// over a connection of its own. A row put in by add_memory is therefore seen by the next call, and
// text() reads what a call has really stored rather than what it answered.
class RetentionActions : public WorkspaceExecutorTest {
 protected:
  // The base set-up has to run first, since add_memory needs its database file and the registered
  // alpha_. The active memory m_live then turns up in the plans as an excluded item, which the
  // item counts and indexes below rely on.
  void SetUp() override {
    WorkspaceExecutorTest::SetUp();
    add_memory("m_live", "active");
  }

  // A memory of alpha stamped long ago.
  void add_memory(const std::string& id, const std::string& lifecycle_state) {
    SqliteConnection connection = testing::open_database_file(scratch / "harness.db");
    // The id doubles as the key through ?1, so two memories of one fixture differ in both.
    // is_active follows the state: "active" gives 1, "candidate" gives 0. With a stamp of 1000 and
    // kLater, a memory is about 46,296 days old, far past the default 30 days for candidates.
    auto inserted = connection.execute(
        "INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, is_active, "
        "created_at, updated_at) VALUES (?1, ?2, 'general', ?1, 'c', ?3, ?4, '1000', '1000')",
        {id, alpha_.workspace_id, lifecycle_state, std::int64_t{lifecycle_state == "active" ? 1 : 0}});
    // A fatal assertion leaves just this helper. In a test body the lines after the call still
    // run, whereas a failure during SetUp makes gtest skip the body.
    ASSERT_TRUE(inserted) << inserted.error().display();
  }
  // The first column of the query's first row, as text.
  std::string text(const std::string& sql) {
    SqliteConnection connection = testing::open_database_file(scratch / "harness.db");
    const std::vector<std::string> rows = testing::query_rows(connection, sql);
    // The marker keeps a query without rows apart from one whose first row is an empty string.
    return rows.empty() ? "<no row>" : rows.front();
  }

  // Reads the page held at the moment of the call. A test that puts a new RecordingPageEvents into
  // page starts from an empty list; one that keeps its page sees the entries of all its calls in
  // order.
  std::vector<std::string> activity_lines() const {
    std::vector<std::string> lines;
    for (const auto& [kind, message] : trace_of(*page).activities) lines.push_back(kind + ": " + message);
    return lines;
  }
  // Plans through the executor, so the plan_retention policy applies here too: with that
  // capability set to ask, the call would wait for an answer. The run is stored, and the id is
  // enough to read or execute it later.
  std::string plan(const std::string& evaluated_at = kLater) {
    return ok(call("plan_retention", JsonValue{{"workspace_id", alpha_.workspace_id}, {"evaluated_at", evaluated_at}}))
        ["run_id"];
  }
  // The label is a number on purpose: executions must treat it as absent and still succeed.
  JsonValue execute_params(const std::string& run_id) const {
    return {{"workspace_id", alpha_.workspace_id}, {"plan_run_id", run_id}, {"client_label", 7}};
  }
};

// Goes from the unpersisted default to two accepted changes and then to the refusals. The order
// matters, because versions 1 and 2 and the final row count depend on exactly two changes having
// been stored.
TEST_F(RetentionActions, ReadsSetsAndRefusesPolicies) {
  const JsonValue fallback = ok(call("get_retention_policy", JsonValue{{"workspace_id", alpha_.canonical_root}}));
  EXPECT_EQ(fallback["policy_id"], "default");
  EXPECT_EQ(fallback["workspace_id"], alpha_.workspace_id) << "the resolved id, though the root was given";
  EXPECT_EQ(fallback["policy_version"], 0);
  EXPECT_EQ(fallback["persisted"], false);
  EXPECT_EQ(fallback["change_reason"], "Effective default policy (unpersisted)");
  const JsonValue defaults = {{"candidate_memory_ttl_days", 30}, {"superseded_memory_ttl_days", 90},
                              {"archived_memory_ttl_days", 180}, {"completed_task_ttl_days", 90},
                              {"abandoned_task_ttl_days", 30},   {"checkpoint_ttl_days", 90},
                              {"event_ttl_days", 180},           {"protect_referenced_evidence", true},
                              {"hard_delete_enabled", false}};
  EXPECT_EQ(fallback["policy"], defaults);

  set_policy(C::set_retention_policy, PermissionPolicy::allow);
  // One call covers several readings: the reason is trimmed, an unknown field such as colour is
  // ignored, and a time limit may be null or left out. The two booleans are given because a policy
  // without them does not parse.
  const JsonValue tighter = ok(call("set_retention_policy", JsonValue{{"workspace_id", alpha_.workspace_id},
                                                                      {"change_reason", " tidy "},
                                                                      {"client_label", "cli"},
                                                                      {"policy",
                                                                       {{"candidate_memory_ttl_days", 7},
                                                                        {"event_ttl_days", nullptr},
                                                                        {"colour", "blue"},
                                                                        {"protect_referenced_evidence", true},
                                                                        {"hard_delete_enabled", false}}}}));
  EXPECT_EQ(tighter["policy_version"], 1);
  EXPECT_EQ(tighter["persisted"], true);
  EXPECT_EQ(tighter["change_reason"], "tidy");
  EXPECT_EQ(tighter["authenticated_account"], "authorized-user");
  EXPECT_EQ(tighter["client_label"], "cli");
  EXPECT_EQ(tighter["policy"]["candidate_memory_ttl_days"], 7);
  // A limit left out is not filled in from the default's 90 days. value() yields null for a
  // missing key as well as for a stored null, so the check accepts either form.
  EXPECT_TRUE(tighter["policy"].value("superseded_memory_ttl_days", JsonValue()).is_null());
  // The same values as an array: the default's digest.
  const JsonValue as_array =
      ok(call("set_retention_policy", JsonValue{{"workspace_id", alpha_.workspace_id},
                                                {"change_reason", "back"},
                                                {"policy", {30, 90, 180, 90, 30, 90, 180, true, false}}}));
  // The array is read by position, in the order of the defaults above: 30 is the candidate limit,
  // the last false is hard_delete_enabled. The digest equals the fallback's although version,
  // reason and persistence differ, so it must depend on the policy values and not on those fields.
  EXPECT_EQ(as_array["policy_version"], 2);
  EXPECT_EQ(as_array["policy"], defaults);
  EXPECT_EQ(as_array["policy_sha256"], fallback["policy_sha256"]);
  EXPECT_TRUE(as_array.value("client_label", JsonValue()).is_null());
  EXPECT_EQ(ok(call("get_retention_policy", JsonValue{{"workspace_id", alpha_.workspace_id}}))["policy_id"],
            as_array["policy_id"]);

  struct Case {
    JsonValue policy;
    std::string reason;
    std::string error;
  };
  // Holds just the two required booleans. Paired with a blank reason, it leaves the reason as the
  // cause of the refusal.
  const JsonValue keep = {{"protect_referenced_evidence", true}, {"hard_delete_enabled", false}};
  const std::string parse = "INVALID_ARGUMENT: Failed to parse policy: ";
  // The first three fail while the policy is parsed and carry the parse prefix; the rest parse and
  // are refused by a rule. The expected texts are compared whole, so a change of wording breaks
  // the case. A flat brace list becomes a JSON array, a list of name and value pairs an object.
  const std::vector<Case> cases = {
      {{30, 90, 180, 90, 30, 90, 180, true}, "r", parse + "invalid length 8, expected struct RetentionPolicy with 9 elements"},
      {{{"event_ttl_days", -1}, {"protect_referenced_evidence", true}, {"hard_delete_enabled", false}},
       "r",
       parse + "invalid value: integer `-1`, expected u32"},
      {{{"hard_delete_enabled", false}}, "r", parse + "missing field `protect_referenced_evidence`"},
      // Past the executor's reading: the harness refuses.
      {keep, "   ", "INVALID_ARGUMENT: change_reason cannot be empty"},
      {{{"protect_referenced_evidence", true}, {"hard_delete_enabled", true}},
       "r",
       "UNSUPPORTED_RETENTION_POLICY: hard delete is unavailable in Phase 6.7.1"},
      {{{"protect_referenced_evidence", false}, {"hard_delete_enabled", false}},
       "r",
       "UNSUPPORTED_RETENTION_POLICY: reference protection is an authoritative safety invariant and cannot be "
       "disabled"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(call("set_retention_policy", JsonValue{{"workspace_id", alpha_.workspace_id},
                                                             {"change_reason", c.reason},
                                                             {"policy", c.policy}})),
              c.error)
        << c.policy.dump();
  // Just the two accepted changes left rows: reading the default stored nothing, and neither did a
  // refused change.
  EXPECT_EQ(text("SELECT count(*) FROM governance_policies"), "2");
  EXPECT_TRUE(trace_of(*page).activities.empty()) << "no activity of their own";
}

// Follows one old candidate memory from plan to archive. Two runs are stored before the limits are
// tried, and the execution at the end is compared with what the list and the single read give
// back.
TEST_F(RetentionActions, PlansAndReadsRunsAndExecutions) {
  add_memory("m_old", "candidate");
  const JsonValue planned =
      ok(call("plan_retention", JsonValue{{"workspace_id", alpha_.workspace_id}, {"evaluated_at", "4000000000"}}));
  EXPECT_EQ(planned["evaluated_at"], "4000000000");
  EXPECT_EQ(planned["summary"]["eligible"], 1);
  // m_live is listed although it is excluded, so the plan has two items but one eligible. The size
  // is asserted fatally because both indexes are read next.
  ASSERT_EQ(planned["items"].size(), 2u);
  EXPECT_EQ(planned["items"][0]["reason_code"], "ACTIVE_MEMORY_EXCLUDED");
  EXPECT_EQ(planned["items"][1]["reason_code"], "CANDIDATE_TTL_EXPIRED");
  const std::string run_id = planned["run_id"];
  // A number counts as absent: now, when the old memory has expired too.
  const JsonValue now = ok(call("plan_retention", JsonValue{{"workspace_id", alpha_.workspace_id}, {"evaluated_at", 5}}));
  // The bound is a moment in November 2023, so a value above it shows that the clock was used and
  // not the 5. This run is stored as well, while the "soon" call that follows fails and adds none;
  // hence two runs below.
  EXPECT_GT(std::stoll(now["evaluated_at"].get<std::string>()), 1'700'000'000);
  EXPECT_EQ(error_of(call("plan_retention", JsonValue{{"workspace_id", alpha_.workspace_id}, {"evaluated_at", "soon"}})),
            "INVALID_ARGUMENT: evaluated_at must be unix epoch timestamp in seconds: invalid digit found in string");

  // A null limit leaves the key out altogether. With two runs stored, 0 returns one, so it is
  // raised to one instead of meaning none or no limit. The values -5 and 2.5 give the same two
  // rows as an absent limit. Two rows cannot show where an upper cap would lie.
  const auto runs = [&](JsonValue limit) {
    JsonValue params = {{"workspace_id", alpha_.workspace_id}};
    if (!limit.is_null()) params["limit"] = limit;
    return ok(call("list_retention_runs", params)).size();
  };
  EXPECT_EQ(runs(nullptr), 2u);
  EXPECT_EQ(runs(0), 1u);
  EXPECT_EQ(runs(-5), 2u);
  EXPECT_EQ(runs(2.5), 2u);
  EXPECT_EQ(runs(1000), 2u);
  const JsonValue detail = ok(call("get_retention_run", JsonValue{{"run_id", run_id}}));
  EXPECT_EQ(detail["run"]["mode"], "plan");
  // The ages belong to the plan's answer and are not part of the stored actions. They are removed
  // from a copy, and every other field must then match, in the same order.
  JsonValue stored_items = planned["items"];
  for (JsonValue& item : stored_items) item.erase("age_days");
  EXPECT_EQ(detail["actions"], stored_items) << "as planned, without the ages";
  EXPECT_EQ(error_of(call("get_retention_run", JsonValue{{"run_id", "run_none"}})),
            "RUN_NOT_FOUND: Retention run 'run_none' not found");

  // Both are needed for a run without questions: execute_retention for Stage A, and forget_memory
  // for Stage B because this plan archives m_old.
  set_policy(C::execute_retention, PermissionPolicy::allow);
  set_policy(C::forget_memory, PermissionPolicy::allow);
  const JsonValue executed = ok(call("execute_retention", execute_params(run_id)));
  EXPECT_EQ(executed["result_summary"]["memories_archived"], 1);
  EXPECT_TRUE(executed.value("client_label", JsonValue()).is_null()) << "a number is no label";
  EXPECT_EQ(executed["authenticated_account"], "authorized-user");
  const std::string execution_id = executed["execution_id"];
  const JsonValue listed =
      ok(call("list_retention_executions", JsonValue{{"workspace_id", alpha_.workspace_id}, {"limit", 0}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], executed);
  const JsonValue read_back = ok(call("get_retention_execution",
                                      JsonValue{{"workspace_id", alpha_.workspace_id}, {"execution_id", execution_id}}));
  EXPECT_EQ(read_back["execution"], executed);
  EXPECT_EQ(read_back["actions"][1]["mutation_kind"], "archive_memory");
  // The execution exists, but under alpha. The lookup is bound to the workspace given, so beta
  // gets the same answer as for an id that does not exist.
  EXPECT_EQ(error_of(call("get_retention_execution",
                          JsonValue{{"workspace_id", beta_.workspace_id}, {"execution_id", execution_id}})),
            "RETENTION_EXECUTION_NOT_FOUND: Execution '" + execution_id + "' not found");
  EXPECT_EQ(text("SELECT lifecycle_state FROM memories WHERE memory_id = 'm_old'"), "archived");
  EXPECT_TRUE(trace_of(*page).activities.empty()) << "no activity of their own";
}

// Every capability is set to ask, so a call that reached its approval would leave a request or a
// waiting entry. Both lists are checked after all the workspace failures, which shows that
// resolving comes before asking.
TEST_F(RetentionActions, AWorkspaceThatDoesNotResolveEndsTheCallUnasked) {
  for (Capability capability : all_capabilities()) set_policy(capability, PermissionPolicy::ask);
  const std::string unknown = "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry";
  // Carries the ids that the looped actions need besides the workspace, so that a missing argument
  // cannot hide the workspace error.
  const JsonValue none = {{"workspace_id", "ws_none"}, {"execution_id", "e"}, {"plan_run_id", "r"}};
  for (const char* action : {"get_retention_policy", "plan_retention", "list_retention_runs",
                             "list_retention_executions", "get_retention_execution", "execute_retention"}) {
    const std::string error = error_of(call(action, none));
    EXPECT_TRUE(error.starts_with("WORKSPACE_NOT_FOUND: ")) << action << ": " << error;
  }
  EXPECT_EQ(error_of(call("list_retention_runs", none)), unknown);
  // A root outside the Allowed Roots, by id.
  set_roots({(scratch / "work" / "alpha").string()});
  // beta is registered, so its id does resolve; what refuses it is that the Allowed Roots now hold
  // alpha's directory alone.
  EXPECT_TRUE(error_of(call("list_retention_executions", JsonValue{{"workspace_id", beta_.workspace_id}}))
                  .starts_with("PATH_OUTSIDE_ALLOWED_ROOT"));
  EXPECT_TRUE(page->events().empty());
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());

  // From here the database cannot be opened. A missing run_id is still reported first, so
  // arguments are read before the database is needed. The failure stays in the state, which is why
  // this part comes last.
  state.harness_db = fail("PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory");
  EXPECT_EQ(error_of(call("get_retention_run", JsonValue::object())), "MISSING_ARGUMENT: run_id is required");
  EXPECT_EQ(error_of(call("get_retention_run", JsonValue{{"run_id", "r"}})),
            "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory");
}

TEST_F(RetentionActions, AsksWithEachActionsTextsAndGrantsItsScope) {
  // Made before plan_retention is set to ask; afterwards plan() would block on an approval that no
  // one answers.
  const std::string run_id = plan();
  for (Capability capability : {C::get_retention_policy, C::set_retention_policy, C::plan_retention,
                                C::list_retention_runs, C::get_retention_run, C::list_retention_executions,
                                C::get_retention_execution})
    set_policy(capability, PermissionPolicy::ask);
  const std::string& ws = alpha_.workspace_id;
  const std::string root = alpha_.canonical_root;
  const JsonValue keep = {{"protect_referenced_evidence", true}, {"hard_delete_enabled", false}};
  struct Case {
    std::string action;
    JsonValue params;
    std::string waiting;
    std::string subject;     // of the denial entry
    GrantScope grant_scope;  // of an allow_session answer
  };
  const GrantScope directory = GrantScope::directory(root);
  // get_retention_run names no workspace, so its grant covers the device instead of a directory.
  // The policy read is given the root, yet its text shows the resolved id. The order counts too:
  // the grants are compared by index further down.
  const std::vector<Case> cases = {
      {"get_retention_policy", {{"workspace_id", root}}, "get retention policy for '" + ws + "'", ws, directory},
      {"set_retention_policy",
       {{"workspace_id", ws}, {"change_reason", "r"}, {"policy", keep}},
       "update retention policy for '" + ws + "'",
       ws,
       directory},
      {"plan_retention", {{"workspace_id", ws}}, "plan retention for '" + ws + "'", ws, directory},
      {"list_retention_runs", {{"workspace_id", ws}}, "list retention runs for '" + ws + "'", ws, directory},
      {"get_retention_run", {{"run_id", run_id}}, "get retention run '" + run_id + "'", run_id, GrantScope::device()},
      {"list_retention_executions",
       {{"workspace_id", ws}},
       "list retention executions for '" + ws + "'",
       ws,
       directory},
      {"get_retention_execution",
       {{"workspace_id", ws}, {"execution_id", "exec_1"}},
       "get retention execution 'exec_1'",
       "exec_1",
       directory},
  };
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The denial has to come first. Once allow_session has left a grant, the same call would no
    // longer ask, and there would be no request to deny.
    for (ApprovalDecision answer : {ApprovalDecision::deny, ApprovalDecision::allow_session}) {
      page = std::make_shared<testing::RecordingPageEvents>();
      // The call blocks until it is answered, so it runs beside the test: start it, pick up its
      // request, answer, then collect the result. Ids already answered are kept in seen so that an
      // old request is not taken for the new one.
      std::future<JsonValue> envelope = start(c.action, c.params);
      const ApprovalRequest request = next_pending(seen);
      seen.push_back(request.approval_id);
      EXPECT_EQ(request.capability, *parse_capability(c.action));
      ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, answer));
      const JsonValue result = envelope.get();
      std::vector<std::string> lines = {"info: Waiting for approval to " + c.waiting};
      if (answer == ApprovalDecision::deny) {
        EXPECT_EQ(error_of(result), "USER_DENIED: Action was denied by user");
        lines.push_back("error: Denied " + c.action + " for " + c.subject);
      }
      EXPECT_EQ(activity_lines(), lines);
    }
    // The grant covers the next call: nobody is asked.
    call(c.action, c.params);
    EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
  }
  const std::vector<SessionGrant> grants = session_grants(state);
  ASSERT_EQ(grants.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(capability_name(grants[i].capability), cases[i].action);
    EXPECT_TRUE(same_grant_scope(grants[i].scope, cases[i].grant_scope)) << cases[i].action;
  }
  // The plan's grant also names the capabilities the planning draws on, with plan_retention itself
  // first. A simple read such as get_retention_policy carries no such list.
  EXPECT_EQ(grants[2].approved_constituents,
            (std::vector<Capability>{C::plan_retention, C::inspect_workspace, C::list_memories, C::list_tasks,
                                     C::list_checkpoints, C::get_task_history}));
  EXPECT_FALSE(grants[0].approved_constituents);

  // A time-out, and a policy that denies.
  clear_session_grants(state);
  // The grants were cleared first, as the device grant for get_retention_run would otherwise let
  // the call through unasked. The message says 60 seconds even at 1 ms, so its number does not
  // follow this option.
  options.approval_timeout = 1ms;
  page = std::make_shared<testing::RecordingPageEvents>();
  EXPECT_EQ(error_of(call("get_retention_run", JsonValue{{"run_id", "r"}})),
            "APPROVAL_TIMEOUT: Request was not approved within 60 seconds");
  set_policy(C::list_retention_runs, PermissionPolicy::deny);
  const std::string blocked = error_of(call("list_retention_runs", JsonValue{{"workspace_id", ws}}));
  ASSERT_TRUE(blocked.starts_with("USER_DENIED: ")) << blocked;
  // A policy that denies ends the call without a waiting entry. The prefix "USER_DENIED: " is 13
  // characters long, so substr(13) leaves the reason, and the fatal check above makes sure it is
  // there to cut.
  EXPECT_EQ(activity_lines(), (std::vector<std::string>{"info: Waiting for approval to get retention run 'r'",
                                                        "error: Approval timed out for get_retention_run for r",
                                                        "error: Blocked list_retention_runs: " + blocked.substr(13)}));
}

// How the user answers each stage of one execution; nullopt: the stage does not ask.
struct StageCase {
  std::string name;
  std::optional<ApprovalDecision> stage_a;
  std::optional<ApprovalDecision> stage_b;
  // Whether one session grant must remain once the call has ended.
  bool granted;
};

TEST_F(RetentionActions, ExecutionGrantsTheSessionOnlyWhenEveryAskedStageAllowedIt) {
  using D = ApprovalDecision;
  // A grant needs at least one stage that asked, and allow_session from each stage that did. So "A
  // allowed, B for the session" leaves one, since A did not ask, while "A once, B for the session"
  // leaves none. A denial in Stage B discards A's session answer as well.
  const std::vector<StageCase> cases = {
      {"neither asks", std::nullopt, std::nullopt, false},
      {"A for the session, B allowed", D::allow_session, std::nullopt, true},
      {"A once, B for the session", D::allow_once, D::allow_session, false},
      {"A allowed, B for the session", std::nullopt, D::allow_session, true},
      {"both for the session", D::allow_session, D::allow_session, true},
      {"A for the session, B once", D::allow_session, D::allow_once, false},
      {"A for the session, B denied", D::allow_session, D::deny, false},
  };
  const std::string& ws = alpha_.workspace_id;
  int made = 0;
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear_session_grants(state);
    // Each case needs a fresh candidate, because earlier executions have archived theirs. Without
    // one the plan would archive nothing, and Stage B would not ask for forget_memory.
    add_memory("m_case_" + std::to_string(++made), "candidate");
    const std::string run_id = plan();
    // Stage A asks through execute_retention, Stage B through forget_memory (the
    // plan archives a memory).
    set_policy(C::execute_retention, c.stage_a ? PermissionPolicy::ask : PermissionPolicy::allow);
    set_policy(C::forget_memory, c.stage_b ? PermissionPolicy::ask : PermissionPolicy::allow);
    page = std::make_shared<testing::RecordingPageEvents>();
    std::future<JsonValue> envelope = start("execute_retention", execute_params(run_id));
    std::vector<std::string> seen;
    std::vector<std::string> lines;
    for (const auto& [stage, answer] : {std::pair{'A', c.stage_a}, std::pair{'B', c.stage_b}}) {
      if (!answer) continue;
      const ApprovalRequest request = next_pending(seen);
      seen.push_back(request.approval_id);
      // Stage B's request also names execute_retention and the workspace root, although it is the
      // forget_memory policy that makes it ask. The stages are told apart by their activity lines.
      EXPECT_EQ(request.capability, C::execute_retention);
      EXPECT_EQ(request.target, alpha_.canonical_root);
      ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, *answer));
      lines.push_back(std::string("info: Waiting for Stage ") + stage + " approval to execute retention for '" + ws +
                      "'");
    }
    const JsonValue result = envelope.get();
    if (c.stage_b == D::deny) {
      EXPECT_EQ(error_of(result), "USER_DENIED: Action was denied by user");
      lines.push_back("error: Denied execute_retention (Stage B) for " + ws);
      // The denial arrives before anything is changed: this case's memory is still a candidate.
      EXPECT_EQ(text("SELECT lifecycle_state FROM memories WHERE memory_id = 'm_case_" + std::to_string(made) + "'"),
                "candidate");
    } else {
      EXPECT_EQ(ok(result)["source_plan_run_id"], run_id);
    }
    EXPECT_EQ(activity_lines(), lines);
    const std::vector<SessionGrant> grants = session_grants(state);
    ASSERT_EQ(grants.size(), c.granted ? 1u : 0u);
    if (c.granted) {
      EXPECT_EQ(grants[0].capability, C::execute_retention);
      EXPECT_TRUE(same_grant_scope(grants[0].scope, GrantScope::directory(alpha_.canonical_root)));
      // The list is the same whichever stage asked: one grant covers both, including forget_memory
      // when Stage B was allowed by policy.
      EXPECT_EQ(grants[0].approved_constituents,
                (std::vector<Capability>{C::execute_retention, C::inspect_workspace, C::get_retention_run,
                                         C::get_retention_execution, C::list_memories, C::list_tasks,
                                         C::list_checkpoints, C::get_task_history, C::get_retention_policy,
                                         C::forget_memory}));
    }
  }
}

// The calls share one page, so the three refusals are checked together as one ordered list of
// entries. The policies are changed step by step, and each part relies on what the one before left
// set.
TEST_F(RetentionActions, ExecutionStagesEndTheCallInOrder) {
  add_memory("m_old", "candidate");
  const std::string& ws = alpha_.workspace_id;
  const std::string archiving = plan();
  set_policy(C::execute_retention, PermissionPolicy::allow);

  // Stage A refused: the plan is not looked at (no inspection entry), Stage B never judged.
  set_policy(C::inspect_workspace, PermissionPolicy::deny);
  const std::string stage_a =
      "Execute retention (Stage A) is denied because sub-capability 'inspect_workspace' is denied by your local "
      "desktop policy.";
  // The run id does not exist, yet the answer is the policy's denial and not a missing plan, which
  // shows that Stage A is judged before the plan is read.
  EXPECT_EQ(error_of(call("execute_retention", execute_params("run_none"))), "USER_DENIED: " + stage_a);
  set_policy(C::inspect_workspace, PermissionPolicy::allow);

  // A run that is no plan of this workspace: the check fails before Stage B.
  set_policy(C::forget_memory, PermissionPolicy::ask);
  JsonValue other = execute_params(archiving);
  other["workspace_id"] = beta_.workspace_id;
  const std::string not_found =
      "RETENTION_PLAN_NOT_FOUND: Plan run '" + archiving + "' not found for workspace '" + beta_.workspace_id + "'";
  // forget_memory is set to ask here, so a Stage B reached too early would wait for an answer
  // instead of returning this error.
  EXPECT_EQ(error_of(call("execute_retention", other)), not_found);

  // A plan that archives memories, with forget_memory denied.
  set_policy(C::forget_memory, PermissionPolicy::deny);
  const std::string stage_b =
      "Execute retention (Stage B) is denied because sub-capability 'forget_memory' is denied by your local desktop "
      "policy.";
  EXPECT_EQ(error_of(call("execute_retention", execute_params(archiving))), "USER_DENIED: " + stage_b);
  EXPECT_EQ(activity_lines(), (std::vector<std::string>{"error: Blocked execute_retention (Stage A): " + stage_a,
                                                        "error: Failed to inspect plan memory archival requirements: " +
                                                            not_found,
                                                        "error: Blocked execute_retention (Stage B): " + stage_b}));
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());

  // A plan that archives none does not need forget_memory.
  set_policy(C::forget_memory, PermissionPolicy::allow);
  // The earlier refusals did not use the plan up. Executing it archives m_old, which leaves the
  // next plan with no memory to archive, as m_live is excluded.
  ok(call("execute_retention", execute_params(archiving)));
  set_policy(C::forget_memory, PermissionPolicy::deny);
  const std::string quiet = plan();
  const JsonValue first = ok(call("execute_retention", execute_params(quiet)));
  EXPECT_EQ(first["result_summary"]["memories_archived"], 0);
  // Again: both stages judged again, the first execution returned.
  set_policy(C::execute_retention, PermissionPolicy::ask);
  std::future<JsonValue> again = start("execute_retention", execute_params(quiet));
  // One answer is enough: Stage A asks, while Stage B passes although forget_memory is denied,
  // because this plan archives nothing.
  answer_next(ApprovalDecision::allow_once);
  EXPECT_EQ(ok(again.get()), first);
  // One row for the archiving plan and one for the quiet plan; repeating the latter added none.
  EXPECT_EQ(text("SELECT count(*) FROM retention_executions"), "2");

  // The root leaves the Allowed Roots while Stage A waits: the execution, run with
  // the fresh roots, refuses and archives nothing.
  add_memory("m_late", "candidate");
  set_policy(C::forget_memory, PermissionPolicy::allow);
  const std::string late = plan();
  std::future<JsonValue> moved = start("execute_retention", execute_params(late));
  const ApprovalRequest request = next_pending();
  // execute_retention is still set to ask, so the call is held at Stage A with alpha's root
  // accepted. Changing the roots before the answer shows that the approval does not carry the old
  // roots into the execution.
  set_roots({(scratch / "work" / "beta").string()});
  ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, ApprovalDecision::allow_once));
  EXPECT_TRUE(error_of(moved.get()).starts_with("PATH_OUTSIDE_ALLOWED_ROOT")) << ws;
  EXPECT_EQ(text("SELECT lifecycle_state FROM memories WHERE memory_id = 'm_late'"), "candidate");
}

}  // namespace
}  // namespace tessarune::test
