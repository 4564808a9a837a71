// The memory actions end to end, from the test Worker through the headless driver to
// the harness database and back: the life cycle under the default policy (the user
// approves each change through the driver), listing and search with their limits and
// cursors, the refusals, the journal events the store leaves with their targets, and a
// credential in a key redacted wherever the key is shown.

#include "e2e/connected_device.h"
#include "harness/db_open.h"
#include "harness/workspace/workspace_access.h"

namespace tessarune::testing {
namespace {

// Fixture for the memory actions: a connected device with one registered workspace and the default
// policy left in place, so remembering, promoting and forgetting each raise a prompt. Tests send
// those through approved(), which answers the prompt, and use ok_result, failure or run where no
// prompt is expected.
class MemoryActionsEndToEnd : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before a device is started.
    if (IsSkipped()) return;
    start_connected();
    workspace_ = register_harness_workspace("proj");
  }

  // A call that the default policy asks the user about, answered through the driver.
  JsonValue approved(const std::string& action, const JsonValue& params, const std::string& decision = "allow_once") {
    const std::string request_id = next_request_id();
    // Taken before the request is sent, so that a prompt raised at once still lies after this
    // position and is found by the wait below.
    const std::size_t from = mark();
    worker().send(command_message(request_id, action, params));
    std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
    EXPECT_TRUE(approval) << action;
    if (!approval) return JsonValue();
    EXPECT_EQ((*approval)["capability"], action);
    // The call stays open until the user decides, so the answer must go out before the result is
    // awaited. A "deny" also ends in a result, one that carries an error.
    ok_of(respond(*approval, decision));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    EXPECT_TRUE(result) << action;
    return result ? result->json : JsonValue();
  }
  // Proposes a memory in the fixed category "convention" and returns the stored record, a
  // candidate until it is promoted. Each call needs its own approval, since the decision is
  // "allow_once".
  JsonValue remember(const std::string& key, const std::string& content = "c") {
    const JsonValue envelope = approved(
        "remember_memory",
        {{"workspace_id", workspace_.workspace_id}, {"category", "convention"}, {"key", key}, {"content", content}});
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    return envelope.value("result", JsonValue());
  }
  // Keeps the order of the listing, so comparing against a vector checks the sorting as well as
  // the members.
  static std::vector<std::string> ids(const JsonValue& memories) {
    std::vector<std::string> out;
    for (const JsonValue& memory : memories) out.push_back(memory["memory_id"]);
    return out;
  }

  // Calls may name the workspace by its workspace_id or, as the first test does once, by its
  // canonical_root.
  WorkspaceRecord workspace_;
};

// The steps build on each other: two memories share the key "style", the second replaces the first
// when promoted and is then archived. The journal check at the end expects exactly these changes
// in this order, so an added or moved change alters that list too.
TEST_F(MemoryActionsEndToEnd, RunsTheLifeCycleWithTheUsersApproval) {
  const std::string& ws = workspace_.workspace_id;
  // Only the credential's value is replaced in the content: "token=ghp_secret1" comes back as
  // "token=[REDACTED]" and the text before it stays.
  const JsonValue first = remember("style", "use tabs; token=ghp_secret1");
  EXPECT_EQ(first["lifecycle_state"], "candidate");
  EXPECT_EQ(first["content"], "use tabs; token=[REDACTED]");
  EXPECT_EQ(first["provenance"], (JsonValue{{"authenticated_account", kLogin}, {"client_label", kLogin}}));
  const std::string first_id = first["memory_id"];

  // Promotion on the durable road, allowed for the session: the second is not asked.
  std::size_t from = mark();
  // The two ids serve different waits: the prompt is found by "req-promote", the final message by
  // "op-promote".
  worker().send(dispatch_message("op-promote", "req-promote", "promote_memory",
                                 {{"workspace_id", workspace_.canonical_root}, {"memory_id", first_id}}));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-promote", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "allow_session"));
  std::optional<WireMessage> promoted = worker().wait_for_terminal("op-promote");
  ASSERT_TRUE(promoted);
  EXPECT_EQ(promoted->json["state"], "completed");
  // The outer result is the envelope of the action, the inner one the memory itself.
  EXPECT_EQ(promoted->json["result"]["result"]["lifecycle_state"], "active");

  // Still prompts, because the session-wide permission was given for promote_memory alone.
  const std::string second_id = remember("style", "use spaces")["memory_id"];
  const JsonValue newer = ok_result("promote_memory", {{"workspace_id", ws}, {"memory_id", second_id}});
  EXPECT_EQ(newer["supersedes_memory_id"], first_id);
  EXPECT_EQ(ok_result("recall_memory", {{"workspace_id", ws}, {"category", "convention"}, {"key", "style"}})["content"],
            "use spaces");
  // Recalling a superseded memory by its id succeeds with a null result; only a listing that asks
  // for the superseded state still shows it.
  EXPECT_TRUE(ok_result("recall_memory", {{"workspace_id", ws}, {"memory_id", first_id}}).is_null());
  EXPECT_EQ(
      ok_result("list_memories", {{"workspace_id", ws}, {"lifecycle_state", "superseded"}})["memories"][0]["memory_id"],
      first_id);

  // Forgetting: asked, denied once, then approved with a reason.
  const JsonValue forget = {{"workspace_id", ws}, {"memory_id", second_id}, {"reason", "wrong"}};
  // A denial changes nothing, so the same parameters succeed on the next call. The third call is
  // prompted for as well and fails only afterwards, as an archived memory is neither active nor a
  // candidate.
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
    // Drops events of other tools, such as a listing. An event named recall_memory would pass this
    // filter, so the exact comparison below also shows that the two recalls left none.
    if (!event["tool_name"].get<std::string>().ends_with("_memory")) continue;
    memory_events.push_back(event);
    lines.push_back(event["tool_name"].get<std::string>() + " " + event["target_refs"].dump() + " " +
                    event["summary"].get<std::string>());
  }
  // One line for each change that took effect: two proposals, two promotions, one archiving. The
  // denied forget and the one that found no memory add no line.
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
  // Stops here on a wrong count, since the next line indexes the fifth event.
  ASSERT_EQ(memory_events.size(), 5u);
  EXPECT_EQ(memory_events[4]["client_note"], "wrong");
}

// Makes "note 0" to "note 4", with content "even" for 0, 2 and 4 and "odd" for 1 and 3. All stay
// candidates, and listings return the newest first.
TEST_F(MemoryActionsEndToEnd, ListsAndSearchesWithLimitsAndCursors) {
  const std::string& ws = workspace_.workspace_id;
  std::vector<std::string> made;
  for (int i = 0; i < 5; ++i)
    made.push_back(remember("note " + std::to_string(i), i % 2 ? "odd" : "even")["memory_id"]);

  JsonValue page = ok_result("list_memories", {{"workspace_id", ws}, {"lifecycle_state", "candidate"}, {"limit", 2}});
  EXPECT_EQ(ids(page["memories"]), (std::vector<std::string>{made[4], made[3]}));
  EXPECT_EQ(page["total_count"], 5);
  EXPECT_EQ(page["has_more"], true);
  // Continues below the first page: after 4 and 3 come 2 and 1, leaving 0 unread.
  page = ok_result(
      "list_memories",
      {{"workspace_id", ws}, {"lifecycle_state", "candidate"}, {"limit", 2}, {"before_seq", page["next_before_seq"]}});
  EXPECT_EQ(ids(page["memories"]), (std::vector<std::string>{made[2], made[1]}));
  // Turns round at the last entry of the previous page, made[1]. Exactly three memories are newer,
  // so a limit of 3 is filled with nothing left over, and no further cursor is given. They still
  // come newest first.
  page = ok_result("list_memories", {{"workspace_id", ws},
                                     {"lifecycle_state", "candidate"},
                                     {"limit", 3},
                                     {"after_seq", page["memories"][1]["memory_seq"]}});
  EXPECT_EQ(ids(page["memories"]), (std::vector<std::string>{made[4], made[3], made[2]}));
  EXPECT_EQ(page["has_more"], false);
  EXPECT_FALSE(page.contains("next_after_seq"));

  // The match ignores case and looks at the content: "ODD" finds notes 3 and 1, whose keys do not
  // hold the word.
  EXPECT_EQ(ids(ok_result("search_memories", {{"workspace_id", ws}, {"query", "ODD"}})),
            (std::vector<std::string>{made[3], made[1]}));
  // No key or content holds an underscore, so the query is not matched literally. The limit of 1
  // then keeps the newest match.
  EXPECT_EQ(ids(ok_result("search_memories", {{"workspace_id", ws}, {"query", "note _"}, {"limit", 1}})),
            std::vector<std::string>{made[4]});
  EXPECT_TRUE(ok_result("search_memories", {{"workspace_id", ws}, {"tag", "none"}}).empty());

  EXPECT_EQ(failure("list_memories", {{"workspace_id", ws}, {"before_seq", 1}, {"after_seq", 1}}),
            "INVALID_ARGUMENT: Cannot specify both before_seq and after_seq");
  EXPECT_EQ(failure("recall_memory", {{"workspace_id", ws}}),
            "INVALID_ARGUMENT: Either 'memory_id' or both valid 'category' and 'key' must be provided");
  EXPECT_EQ(failure("search_memories", {{"workspace_id", "ws_none"}}),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");
  // Category names are case-sensitive, and this is refused without an approval being answered,
  // although a valid remember_memory would ask.
  EXPECT_EQ(
      failure("remember_memory", {{"workspace_id", ws}, {"category", "Convention"}, {"key", "k"}, {"content", "c"}}),
      "INVALID_ARGUMENT: Invalid memory category 'Convention'. Valid categories are: architecture, convention, "
      "environment, decision, gotcha, task_lesson, general");
}

TEST_F(MemoryActionsEndToEnd, RefusesWithTheTextsOfEachCheckAndShowsNoCredential) {
  const std::string& ws = workspace_.workspace_id;
  const std::string active_id = remember("active")["memory_id"];
  // Approved once only: a session-wide permission would leave the later promote_memory cases
  // without the prompt that approved() waits for.
  ASSERT_TRUE(approved("promote_memory", {{"workspace_id", ws}, {"memory_id", active_id}}).value("ok", false));
  const JsonValue note = {{"workspace_id", ws}, {"category", "gotcha"}, {"key", "k"}, {"content", "c"}};
  // Overrides fields in a copy of the valid parameters, so each case differs from a good call only
  // in what it names, and `note` stays unchanged for the next.
  const auto with = [&note](JsonValue extra) {
    JsonValue params = note;
    params.update(extra);
    return params;
  };
  struct Case {
    std::string action;
    JsonValue params;
    bool asks;  // refused by the store, after the user's approval
    std::string error;
  };
  // Blank and null arguments count as missing and are refused before the prompt, as is an unknown
  // workspace. Tasks, source events and memory states are checked only after approval, even for a
  // sequence of 0.
  const std::vector<Case> cases = {
      {"remember_memory", with({{"workspace_id", ""}}), false, "MISSING_ARGUMENT: 'workspace_id' is required"},
      {"remember_memory", with({{"key", " "}}), false, "MISSING_ARGUMENT: 'key' is required"},
      {"remember_memory", with({{"content", JsonValue()}}), false, "MISSING_ARGUMENT: 'content' is required"},
      {"promote_memory", {{"workspace_id", ws}}, false, "MISSING_ARGUMENT: 'memory_id' is required"},
      {"forget_memory", {{"workspace_id", "ws_none"}, {"memory_id", "m"}}, false,
       "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry"},
      {"remember_memory", with({{"task_id", "task_none"}}), true,
       "TASK_NOT_FOUND: Task 'task_none' not found in workspace '" + ws + "'"},
      {"remember_memory", with({{"source_event_seq", 0}}), true,
       "INVALID_ARGUMENT: 'source_event_seq' must be a positive integer"},
      {"remember_memory", with({{"source_event_seq", 999999}}), true,
       "SOURCE_EVENT_NOT_FOUND: Journal event with sequence '999999' does not exist in workspace '" + ws + "'"},
      {"promote_memory", {{"workspace_id", ws}, {"memory_id", "mem_none"}}, true,
       "MEMORY_NOT_FOUND: Memory 'mem_none' not found in workspace '" + ws + "'"},
      {"promote_memory", {{"workspace_id", ws}, {"memory_id", active_id}}, true,
       "INVALID_LIFECYCLE_STATE: Memory '" + active_id +
           "' is in state 'active', only 'candidate' memories can be promoted"},
  };
  for (const Case& c : cases) {
    // The flag has to match the real order of checks: approved() fails when no prompt appears,
    // while run() does not answer one.
    const JsonValue envelope = c.asks ? approved(c.action, c.params) : run(c.action, c.params);
    // The default is true, so an envelope without "ok" fails the check instead of passing as a
    // refusal.
    EXPECT_EQ(envelope.value("ok", true), false) << c.params.dump();
    EXPECT_EQ(envelope.value("error", std::string()), c.error) << c.params.dump();
  }

  // A credential in the key: the prompt, the stored memory and the journal show it redacted.
  const std::size_t from = mark();
  const JsonValue kept = remember("db password=hunter2", "c");
  EXPECT_EQ(kept["key"], "db [REDACTED]");
  // Comparing the whole list also shows that the prompt is the only activity reported since the
  // mark.
  EXPECT_EQ(activities(events_since(from)),
            std::vector<std::string>{"info: Waiting for approval to remember [convention] 'db [REDACTED]'"});
  // Searching the dump of all returned events covers every field, not just the summary or the
  // targets.
  const JsonValue events = ok_result("get_task_history", {{"workspace_id", ws}})["events"];
  EXPECT_EQ(events.dump().find("hunter2"), std::string::npos) << events.dump();
  EXPECT_EQ(ok_result("list_memories", {{"workspace_id", ws}, {"lifecycle_state", "candidate"}}).dump().find("hunter2"),
            std::string::npos);
}

}  // namespace
}  // namespace tessarune::testing
