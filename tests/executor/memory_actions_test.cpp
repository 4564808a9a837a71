// The memory actions through the executor, on a real harness database with a
// registered workspace: argument refusals in each action's order, the provenance
// handed to the store, the approval texts of every outcome, session grants per
// capability, and the results of each action.

#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune::test {
namespace {

class MemoryActions : public ExecutorTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch / "work" / "alpha");
    set_roots({(scratch / "work").string()});
    Result<HarnessDb> db = open_harness_db(scratch / "harness.db");
    ASSERT_TRUE(db) << db.error();
    state.harness_db = *db;
    alpha_ = with_db_register_workspace(*db, (scratch / "work" / "alpha").string(), std::nullopt,
                                        {(scratch / "work").string()})
                 .value();
    for (Capability capability : {Capability::remember_memory, Capability::promote_memory, Capability::forget_memory})
      set_policy(capability, PermissionPolicy::allow);
  }
  JsonValue ok(const JsonValue& envelope) {
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    return envelope.value("result", JsonValue());
  }
  JsonValue remember(const std::string& key, JsonValue extra = JsonValue::object()) {
    JsonValue params = {{"workspace_id", alpha_.workspace_id}, {"category", "gotcha"}, {"key", key}, {"content", "c"}};
    params.update(extra);
    return ok(call("remember_memory", params));
  }
  std::vector<std::string> activity_lines() const {
    std::vector<std::string> lines;
    for (const auto& [kind, message] : trace_of(*page).activities) lines.push_back(kind + ": " + message);
    return lines;
  }

  WorkspaceRecord alpha_;
};

TEST_F(MemoryActions, RefusesArgumentsInEachActionsOrder) {
  const std::string categories =
      "'. Valid categories are: architecture, convention, environment, decision, gotcha, task_lesson, general";
  struct Case {
    std::string action;
    JsonValue params;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"remember_memory", JsonValue::object(), "MISSING_ARGUMENT: 'workspace_id' is required"},
      {"remember_memory",
       {{"workspace_id", "w"}, {"key", " "}},
       "INVALID_ARGUMENT: Invalid memory category '" + categories},
      {"remember_memory",
       {{"workspace_id", "w"}, {"category", "Gotcha"}},
       "INVALID_ARGUMENT: Invalid memory category 'Gotcha" + categories},
      {"remember_memory",
       {{"workspace_id", "w"}, {"category", "gotcha"}, {"key", " \t"}},
       "MISSING_ARGUMENT: 'key' is required"},
      {"remember_memory",
       {{"workspace_id", "w"}, {"category", "gotcha"}, {"key", "k"}, {"content", 4}},
       "MISSING_ARGUMENT: 'content' is required"},
      {"promote_memory", {{"workspace_id", "w"}}, "MISSING_ARGUMENT: 'memory_id' is required"},
      {"forget_memory", {{"memory_id", "m"}}, "MISSING_ARGUMENT: 'workspace_id' is required"},
      {"recall_memory",
       {{"workspace_id", "w"}, {"category", "gotcha"}},
       "INVALID_ARGUMENT: Either 'memory_id' or both valid 'category' and 'key' must be provided"},
      {"recall_memory",
       {{"workspace_id", "w"}, {"category", "nope"}, {"key", "k"}},
       "INVALID_ARGUMENT: Either 'memory_id' or both valid 'category' and 'key' must be provided"},
      {"search_memories", {{"query", "q"}}, "MISSING_ARGUMENT: 'workspace_id' is required"},
      {"list_memories",
       {{"workspace_id", "w"}, {"before_seq", 1}, {"after_seq", 2}},
       "INVALID_ARGUMENT: Cannot specify both before_seq and after_seq"},
      // Past the arguments: the registry's answer, before anybody is asked.
      {"recall_memory",
       {{"workspace_id", "ws_none"}, {"memory_id", ""}},
       "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry"},
  };
  set_policy(Capability::recall_memory, PermissionPolicy::ask);
  for (const Case& c : cases) EXPECT_EQ(error_of(call(c.action, c.params)), c.error) << c.params.dump();
  EXPECT_TRUE(trace_of(*page).activities.empty());

  state.harness_db = fail("DB_OPEN_ERROR: gone");
  EXPECT_EQ(error_of(call("list_memories", JsonValue{{"workspace_id", "w"}})),
            "HARNESS_STORAGE_UNAVAILABLE: DB_OPEN_ERROR: gone");
}

TEST_F(MemoryActions, RunsAMemoryThroughItsLifeCycle) {
  const JsonValue first = remember(
      "style", {{"tags", JsonValue::array({1, "a", nullptr, "b"})}, {"confidence", 7}, {"source_event_seq", 2.5}});
  EXPECT_EQ(first["lifecycle_state"], "candidate");
  EXPECT_EQ(first["tags"], JsonValue::array({"a", "b"}));
  EXPECT_EQ(first["confidence"], 1.0);
  EXPECT_EQ(first["provenance"], (JsonValue{{"client_label", "authorized-user"}}));
  EXPECT_FALSE(first.contains("source_event_seq"));
  EXPECT_EQ(remember("other", {{"tags", "single"}, {"confidence", "0.3"}})["tags"], JsonValue::array());

  const std::string id = first["memory_id"];
  const JsonValue active =
      ok(call("promote_memory", JsonValue{{"workspace_id", alpha_.canonical_root}, {"memory_id", id}}));
  EXPECT_EQ(active["lifecycle_state"], "active");
  EXPECT_EQ(active["is_active"], true);
  const std::string newer = remember("style")["memory_id"];
  EXPECT_EQ(ok(call("promote_memory",
                    JsonValue{{"workspace_id", alpha_.workspace_id}, {"memory_id", newer}}))["supersedes_memory_id"],
            id);

  const JsonValue recalled = ok(call(
      "recall_memory", JsonValue{{"workspace_id", alpha_.workspace_id}, {"category", "gotcha"}, {"key", "style"}}));
  EXPECT_EQ(recalled["memory_id"], newer);
  EXPECT_TRUE(ok(call("recall_memory", JsonValue{{"workspace_id", alpha_.workspace_id}, {"memory_id", id}})).is_null());

  const JsonValue page_of_one =
      ok(call("list_memories", JsonValue{{"workspace_id", alpha_.workspace_id}, {"limit", -5}}));
  EXPECT_EQ(page_of_one["total_count"], 1);
  EXPECT_EQ(page_of_one["has_more"], false);
  EXPECT_EQ(ok(call("list_memories", JsonValue{{"workspace_id", alpha_.workspace_id},
                                               {"lifecycle_state", "CANDIDATE"}}))["memories"][0]["memory_id"],
            newer)
      << "an unknown state lists the active ones";
  EXPECT_EQ(ok(call("list_memories", JsonValue{{"workspace_id", alpha_.workspace_id},
                                               {"lifecycle_state", "superseded"}}))["total_count"],
            1);

  const JsonValue archived = ok(call(
      "forget_memory", JsonValue{{"workspace_id", alpha_.workspace_id}, {"memory_id", newer}, {"reason", "outdated"}}));
  EXPECT_EQ(archived["lifecycle_state"], "archived");
  EXPECT_EQ(archived["archive_reason"], "outdated");
  EXPECT_EQ(error_of(call("forget_memory", JsonValue{{"workspace_id", alpha_.workspace_id}, {"memory_id", newer}})),
            "MEMORY_NOT_FOUND: Active or candidate memory '" + newer + "' not found in workspace '" +
                alpha_.workspace_id + "'");

  const JsonValue found =
      ok(call("search_memories",
              JsonValue{{"workspace_id", alpha_.workspace_id}, {"query", "STYLE"}, {"include_archived", "yes"}}));
  EXPECT_TRUE(found.is_array());
  EXPECT_TRUE(found.empty()) << "the archived and superseded ones need include_archived";
  EXPECT_EQ(ok(call("search_memories",
                    JsonValue{{"workspace_id", alpha_.workspace_id}, {"query", "style"}, {"include_archived", true}}))
                .size(),
            2u);
  EXPECT_TRUE(trace_of(*page).activities.empty()) << "the memory actions emit no activity of their own";
}

TEST_F(MemoryActions, AsksWithEachActionsTexts) {
  const std::string candidate = remember("k")["memory_id"];
  for (Capability capability : {Capability::remember_memory, Capability::promote_memory, Capability::forget_memory,
                                Capability::recall_memory, Capability::search_memories, Capability::list_memories})
    set_policy(capability, PermissionPolicy::ask);
  const std::string& ws = alpha_.workspace_id;
  struct Case {
    std::string action;
    JsonValue params;
    ApprovalDecision answer;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"remember_memory",
       {{"workspace_id", ws}, {"category", "decision"}, {"key", " Key "}, {"content", "c"}},
       ApprovalDecision::deny,
       {"info: Waiting for approval to remember [decision] ' Key '", "error: Denied remember_memory for ' Key '"}},
      {"remember_memory",
       {{"workspace_id", ws}, {"category", "decision"}, {"key", " db password=hunter2 "}, {"content", "c"}},
       ApprovalDecision::deny,
       {"info: Waiting for approval to remember [decision] ' db [REDACTED] '",
        "error: Denied remember_memory for ' db [REDACTED] '"}},
      {"promote_memory",
       {{"workspace_id", alpha_.canonical_root}, {"memory_id", candidate}},
       ApprovalDecision::deny,
       {"info: Waiting for approval to promote memory '" + candidate + "' in '" + ws + "'",
        "error: Denied promote_memory for '" + candidate + "'"}},
      {"forget_memory",
       {{"workspace_id", ws}, {"memory_id", "mem_x"}},
       ApprovalDecision::deny,
       {"info: Waiting for approval to archive memory 'mem_x' in '" + ws + "'",
        "error: Denied forget_memory for 'mem_x'"}},
      {"recall_memory",
       {{"workspace_id", ws}, {"memory_id", "mem_x"}},
       ApprovalDecision::deny,
       {"info: Waiting for approval to recall memory for '" + ws + "'", "error: Denied recall_memory for " + ws}},
      {"search_memories",
       {{"workspace_id", ws}},
       ApprovalDecision::deny,
       {"info: Waiting for approval to search memories in '" + ws + "'", "error: Denied search_memories for " + ws}},
      {"list_memories",
       {{"workspace_id", ws}},
       ApprovalDecision::allow_once,
       {"info: Waiting for approval to list memories in '" + ws + "'"}},
  };
  std::vector<std::string> seen;
  for (const Case& c : cases) {
    page = std::make_shared<testing::RecordingPageEvents>();
    std::future<JsonValue> answer = start(c.action, c.params);
    const ApprovalRequest request = next_pending(seen);
    seen.push_back(request.approval_id);
    EXPECT_EQ(request.target, alpha_.canonical_root);
    ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, c.answer));
    const JsonValue envelope = answer.get();
    if (c.answer == ApprovalDecision::deny)
      EXPECT_EQ(error_of(envelope), "USER_DENIED: Action was denied by user") << c.action;
    else
      EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    EXPECT_EQ(activity_lines(), c.lines) << c.action;
  }

  // A time-out, and a policy that denies.
  options.approval_timeout = 1ms;
  page = std::make_shared<testing::RecordingPageEvents>();
  EXPECT_EQ(error_of(call("forget_memory", JsonValue{{"workspace_id", ws}, {"memory_id", "mem_y"}})),
            "APPROVAL_TIMEOUT: Request was not approved within 60 seconds");
  set_policy(Capability::list_memories, PermissionPolicy::deny);
  const std::string blocked = error_of(call("list_memories", JsonValue{{"workspace_id", ws}}));
  ASSERT_TRUE(blocked.starts_with("USER_DENIED: ")) << blocked;
  EXPECT_EQ(activity_lines(),
            (std::vector<std::string>{"info: Waiting for approval to archive memory 'mem_y' in '" + ws + "'",
                                      "error: Approval timed out for forget_memory for 'mem_y'",
                                      "error: Blocked list_memories: " + blocked.substr(13)}));
}

TEST_F(MemoryActions, ASessionGrantCoversOneCapabilityInTheWorkspace) {
  set_policy(Capability::recall_memory, PermissionPolicy::ask);
  set_policy(Capability::remember_memory, PermissionPolicy::ask);
  const JsonValue params = {{"workspace_id", alpha_.workspace_id}, {"memory_id", "mem_x"}};
  std::future<JsonValue> first = start("recall_memory", params);
  const ApprovalRequest request = next_pending();
  ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, ApprovalDecision::allow_session));
  EXPECT_TRUE(ok(first.get()).is_null());
  EXPECT_TRUE(ok(call("recall_memory", params)).is_null()) << "covered by the grant";
  std::future<JsonValue> remembered =
      start("remember_memory",
            JsonValue{{"workspace_id", alpha_.workspace_id}, {"category", "general"}, {"key", "k"}, {"content", "c"}});
  const ApprovalRequest asked = next_pending({request.approval_id});
  EXPECT_EQ(asked.capability, Capability::remember_memory);
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_once));
  EXPECT_EQ(ok(remembered.get())["lifecycle_state"], "candidate");
}

}  // namespace
}  // namespace tessarune::test
