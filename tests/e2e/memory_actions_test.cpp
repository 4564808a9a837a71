// The memory actions end to end, from the test Worker through the headless driver to
// the harness database and back: the life cycle under the default policy (the user
// approves each change through the driver), listing and search with their limits and
// cursors, the refusals, and the journal events the store leaves with their targets.

#include "e2e/connected_device.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune::testing {
namespace {

class MemoryActionsEndToEnd : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    const std::string root = (work_dir() / "root").string();
    std::filesystem::create_directories(work_dir() / "root" / "proj");
    Result<HarnessDb> db = open_harness_db(product_dir() / "harness.db");
    ASSERT_TRUE(db) << db.error();
    workspace_ = with_db_register_workspace(*db, root + "/proj", std::nullopt, {root}).value();
  }

  // A call that the default policy asks the user about, answered through the driver.
  JsonValue approved(const std::string& action, const JsonValue& params, const std::string& decision = "allow_once") {
    const std::string request_id = next_request_id();
    const std::size_t from = mark();
    worker().send(command_message(request_id, action, params));
    std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
    EXPECT_TRUE(approval) << action;
    if (!approval) return JsonValue();
    EXPECT_EQ((*approval)["capability"], action);
    ok_of(respond(*approval, decision));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    EXPECT_TRUE(result) << action;
    return result ? result->json : JsonValue();
  }
  JsonValue remember(const std::string& key, const std::string& content = "c") {
    const JsonValue envelope = approved(
        "remember_memory",
        {{"workspace_id", workspace_.workspace_id}, {"category", "convention"}, {"key", key}, {"content", content}});
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    return envelope.value("result", JsonValue());
  }
  static std::vector<std::string> ids(const JsonValue& memories) {
    std::vector<std::string> out;
    for (const JsonValue& memory : memories) out.push_back(memory["memory_id"]);
    return out;
  }

  WorkspaceRecord workspace_;
};

TEST_F(MemoryActionsEndToEnd, RunsTheLifeCycleWithTheUsersApproval) {
  const std::string& ws = workspace_.workspace_id;
  const JsonValue first = remember("style", "use tabs; token=ghp_secret1");
  EXPECT_EQ(first["lifecycle_state"], "candidate");
  EXPECT_EQ(first["content"], "use tabs; token=[REDACTED]");
  EXPECT_EQ(first["provenance"], (JsonValue{{"authenticated_account", kLogin}, {"client_label", kLogin}}));
  const std::string first_id = first["memory_id"];

  // Promotion on the durable road, allowed for the session: the second is not asked.
  std::size_t from = mark();
  worker().send(dispatch_message("op-promote", "req-promote", "promote_memory",
                                 {{"workspace_id", workspace_.canonical_root}, {"memory_id", first_id}}));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-promote", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "allow_session"));
  std::optional<WireMessage> promoted = worker().wait_for_terminal("op-promote");
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->json["state"], "completed");
  EXPECT_EQ(promoted->json["result"]["result"]["lifecycle_state"], "active");

  const std::string second_id = remember("style", "use spaces")["memory_id"];
  const JsonValue newer = ok_result("promote_memory", {{"workspace_id", ws}, {"memory_id", second_id}});
  EXPECT_EQ(newer["supersedes_memory_id"], first_id);
  EXPECT_EQ(ok_result("recall_memory", {{"workspace_id", ws}, {"category", "convention"}, {"key", "style"}})["content"],
            "use spaces");
  EXPECT_TRUE(ok_result("recall_memory", {{"workspace_id", ws}, {"memory_id", first_id}}).is_null());
  EXPECT_EQ(
      ok_result("list_memories", {{"workspace_id", ws}, {"lifecycle_state", "superseded"}})["memories"][0]["memory_id"],
      first_id);

  // Forgetting: asked, denied once, then approved with a reason.
  const JsonValue forget = {{"workspace_id", ws}, {"memory_id", second_id}, {"reason", "wrong"}};
  EXPECT_EQ(approved("forget_memory", forget, "deny")["error"], "USER_DENIED: Action was denied by user");
  const JsonValue archived = approved("forget_memory", forget);
  EXPECT_EQ(archived["result"]["lifecycle_state"], "archived");
  EXPECT_EQ(archived["result"]["archive_reason"], "wrong");
  EXPECT_EQ(approved("forget_memory", forget)["error"],
            "MEMORY_NOT_FOUND: Active or candidate memory '" + second_id + "' not found in workspace '" + ws + "'");

  // The store's journal events, with their targets.
  const JsonValue events = ok_result("get_task_history", {{"workspace_id", ws}})["events"];
  std::vector<std::string> lines;
  std::vector<JsonValue> memory_events;
  for (const JsonValue& event : events) {
    if (!event["tool_name"].get<std::string>().ends_with("_memory")) continue;
    memory_events.push_back(event);
    lines.push_back(event["tool_name"].get<std::string>() + " " + event["target_refs"].dump() + " " +
                    event["summary"].get<std::string>());
  }
  const std::vector<std::string> expected = {
      R"(remember_memory ["convention:style"] Proposed candidate memory [convention]: 'style')",
      "promote_memory [\"convention:style\",\"" + first_id + "\"] Promoted memory [convention]: 'style' to active",
      R"(remember_memory ["convention:style"] Proposed candidate memory [convention]: 'style')",
      "promote_memory [\"convention:style\",\"" + second_id +
          "\"] Promoted memory [convention]: 'style' to active "
          "(supersedes '" +
          first_id + "')",
      R"(forget_memory ["convention:style"] Archived memory [convention]: 'style')",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_EQ(memory_events.size(), 5u);
  EXPECT_EQ(memory_events[4]["client_note"], "wrong");
}

TEST_F(MemoryActionsEndToEnd, ListsAndSearchesWithLimitsAndCursors) {
  const std::string& ws = workspace_.workspace_id;
  std::vector<std::string> made;
  for (int i = 0; i < 5; ++i)
    made.push_back(remember("note " + std::to_string(i), i % 2 ? "odd" : "even")["memory_id"]);

  JsonValue page = ok_result("list_memories", {{"workspace_id", ws}, {"lifecycle_state", "candidate"}, {"limit", 2}});
  EXPECT_EQ(ids(page["memories"]), (std::vector<std::string>{made[4], made[3]}));
  EXPECT_EQ(page["total_count"], 5);
  EXPECT_EQ(page["has_more"], true);
  page = ok_result(
      "list_memories",
      {{"workspace_id", ws}, {"lifecycle_state", "candidate"}, {"limit", 2}, {"before_seq", page["next_before_seq"]}});
  EXPECT_EQ(ids(page["memories"]), (std::vector<std::string>{made[2], made[1]}));
  page = ok_result("list_memories", {{"workspace_id", ws},
                                     {"lifecycle_state", "candidate"},
                                     {"limit", 3},
                                     {"after_seq", page["memories"][1]["memory_seq"]}});
  EXPECT_EQ(ids(page["memories"]), (std::vector<std::string>{made[4], made[3], made[2]}));
  EXPECT_EQ(page["has_more"], false);
  EXPECT_FALSE(page.contains("next_after_seq"));

  EXPECT_EQ(ids(ok_result("search_memories", {{"workspace_id", ws}, {"query", "ODD"}})),
            (std::vector<std::string>{made[3], made[1]}));
  EXPECT_EQ(ids(ok_result("search_memories", {{"workspace_id", ws}, {"query", "note _"}, {"limit", 1}})),
            std::vector<std::string>{made[4]});
  EXPECT_TRUE(ok_result("search_memories", {{"workspace_id", ws}, {"tag", "none"}}).empty());

  EXPECT_EQ(failure("list_memories", {{"workspace_id", ws}, {"before_seq", 1}, {"after_seq", 1}}),
            "INVALID_ARGUMENT: Cannot specify both before_seq and after_seq");
  EXPECT_EQ(failure("recall_memory", {{"workspace_id", ws}}),
            "INVALID_ARGUMENT: Either 'memory_id' or both valid 'category' and 'key' must be provided");
  EXPECT_EQ(failure("search_memories", {{"workspace_id", "ws_none"}}),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");
  EXPECT_EQ(
      failure("remember_memory", {{"workspace_id", ws}, {"category", "Convention"}, {"key", "k"}, {"content", "c"}}),
      "INVALID_ARGUMENT: Invalid memory category 'Convention'. Valid categories are: architecture, convention, "
      "environment, decision, gotcha, task_lesson, general");
}

}  // namespace
}  // namespace tessarune::testing
