// The file mutations and the undo end to end, from the test Worker through the
// headless driver: both request roads under allow, deny and ask (with the preview
// the user approves and a session grant), the change shown in the page's history,
// its undo from the page, a cancel from the Worker on each side of a mutation's
// commit boundary, create_directory on the durable road, and crash safety: the
// program killed at each step of a write leaves every file whole, old or new, and
// the next start's history agrees.

#include <algorithm>
#include <thread>

#include "e2e/connected_device.h"
#include "platform/sha256.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

// A mutation stopped at one of its steps, and whether its new content is in place
// by then.
struct StepCase {
  const char* step;
  const char* action;
  bool lands;
};

class FileMutationRoads : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    root = fs::canonical(work_dir() / "root");
  }
  // Starts the driver again on the same settings and connects it.
  void reconnect_with(std::map<std::string, std::optional<std::string>> env) {
    start(std::move(env));
    link_ = connect_link(connections_++);
  }
  std::string at(const std::string& relative) const { return (root / relative).string(); }
  std::optional<WireMessage> dispatched_terminal(const std::string& operation_id, const std::string& action,
                                                 const JsonValue& params) {
    worker().send(dispatch_message(operation_id, "req-" + operation_id, action, params));
    return worker().wait_for_terminal(operation_id);
  }
  // True once the driver has died (it killed itself at the chosen step). Nothing is
  // written to it meanwhile: a write into a dead driver's input would fail.
  bool wait_until_dead() {
    if (!process_->wait_until_output_ends(30s)) return false;
    process_->kill();
    return true;
  }
  // True once the file exists (the driver created it at a held step).
  static bool wait_for_file(const fs::path& path) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // The names in the root that begin with `prefix` (a file and its temporary files).
  std::vector<std::string> names_starting(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
  }
  std::vector<std::string> history_ids() {
    std::vector<std::string> ids;
    for (const JsonValue& record : ok_of(process_->call("get_change_history"))) ids.push_back(record["change_id"]);
    return ids;
  }

  fs::path root;
  std::size_t connections_ = 1;
};

TEST_F(FileMutationRoads, BothRoadsChangeFilesAndThePageUndoesAChange) {
  for (const char* capability : {"create_file", "write_file", "patch_file", "create_directory"})
    set_capability_policy(capability, "allow");

  // Command road: a folder and a new file in it.
  worker().send(command_message("req-d", "create_directory", JsonValue{{"path", at("notes")}}));
  std::optional<WireMessage> made = worker().wait_for_result("req-d");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->text, R"({"ok":true,"request_id":"req-d","result":{"already_existed":false,"created":true,"path":")" +
                            at("notes") + R"("},"type":"result"})");
  std::size_t from = mark();
  worker().send(command_message("req-c", "create_file", JsonValue{{"path", at("notes/a.md")}, {"content", "one\n"}}));
  std::optional<WireMessage> created = worker().wait_for_result("req-c");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->json["ok"], true) << created->text;
  const std::string created_id = created->json["result"]["change_id"];
  EXPECT_EQ(activities(events_since(from)),
            std::vector<std::string>{"write: Created " + at("notes/a.md") + " (+1 lines, 4 bytes)"});

  // Durable road: a patch, then a whole write.
  std::optional<WireMessage> patched = dispatched_terminal(
      "op-p", "patch_file",
      {{"path", at("notes/a.md")},
       {"expected_sha256", sha256_hex("one\n")},
       {"edits", JsonValue::array({JsonValue::array({"one", "two"})})}});
  ASSERT_TRUE(patched);
  EXPECT_EQ(patched->json["state"], "completed") << patched->text;
  EXPECT_EQ(patched->json["side_effect_state"], "confirmed");
  EXPECT_EQ(patched->json["result"]["result"]["added_lines"], 1);
  std::optional<WireMessage> written =
      dispatched_terminal("op-w", "write_file", {{"path", at("notes/a.md")}, {"content", "three\n"}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->json["state"], "completed") << written->text;
  const std::string write_id = written->json["result"]["result"]["change_id"];
  EXPECT_EQ(test::read_text(root / "notes" / "a.md"), "three\n");
  EXPECT_EQ(history_ids().size(), 3u);
  EXPECT_EQ(history_ids().front(), write_id);
  EXPECT_EQ(state()["change_history"].size(), 3u);

  // The page undoes the write, then the creation: the conflict in between is refused.
  from = mark();
  ok_of(process_->call("rollback_change", {{"changeId", write_id}}));
  EXPECT_EQ(test::read_text(root / "notes" / "a.md"), "two\n");
  std::vector<PageEventLine> events = events_since(from);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "activity-event");
  EXPECT_EQ(events[0].payload["message"], "Undid change for " + at("notes/a.md"));
  EXPECT_EQ(events[0].payload["kind"], "rollback");
  EXPECT_EQ(events[1].name, "bridge-state");
  // Undone once, the change has nothing left to undo: a second undo says so, and
  // changes nothing.
  from = mark();
  EXPECT_EQ(process_->call("rollback_change", {{"changeId", write_id}})["error"],
            "CHANGE_ALREADY_UNDONE: Change was already undone");
  EXPECT_EQ(test::read_text(root / "notes" / "a.md"), "two\n");
  for (const PageEventLine& event : events_since(from)) EXPECT_NE(event.name, "activity-event");
  JsonValue conflict = process_->call("rollback_change", {{"changeId", created_id}});
  EXPECT_EQ(conflict["error"], "ROLLBACK_CONFLICT: File was modified since creation. Rollback aborted.");
  EXPECT_EQ(process_->call("rollback_change", {{"changeId", "chg_0"}})["error"], "CHANGE_NOT_FOUND: Change record not found");
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(FileMutationRoads, UnderDenyAndAskTheUserDecides) {
  test::write_text(root / "a.md", "old\n");
  set_capability_policy("write_file", "deny");
  worker().send(command_message("req-1", "write_file", JsonValue{{"path", at("a.md")}, {"content", "x"}}));
  std::optional<WireMessage> denied = worker().wait_for_result("req-1");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->json["error"], "USER_DENIED: Action 'write_file' is denied by your local desktop policy.");

  set_capability_policy("write_file", "ask");
  std::size_t from = mark();
  worker().send(dispatch_message("op-1", "req-op-1", "write_file", {{"path", at("a.md")}, {"content", "new\n"}}));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-op-1", from);
  ASSERT_TRUE(approval);
  EXPECT_EQ((*approval)["diff_preview"], "+ new\n- old");
  EXPECT_EQ((*approval)["is_mutation"], true);
  ok_of(respond(*approval, "deny"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "denied");
  EXPECT_EQ(test::read_text(root / "a.md"), "old\n");

  from = mark();
  worker().send(command_message("req-2", "write_file", JsonValue{{"path", at("a.md")}, {"content", "new\n"}}));
  approval = wait_for_pending_approval("req-2", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "allow_session"));
  std::optional<WireMessage> result = worker().wait_for_result("req-2");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->json["ok"], true) << result->text;
  EXPECT_EQ(activities(events_since(from)),
            (std::vector<std::string>{"info: Waiting for approval to overwrite " + at("a.md"),
                                      "info: Granted for session: write " + at("a.md"),
                                      "write: Wrote " + at("a.md") + " (4 bytes)"}));
  std::optional<WireMessage> again =
      dispatched_terminal("op-2", "write_file", {{"path", at("a.md")}, {"content", "newer\n"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->json["result"]["authorization"]["source"], "session_grant");
  EXPECT_EQ(test::read_text(root / "a.md"), "newer\n");
  EXPECT_EQ(process_->finish(), 0);
}

// A durable mutation held at one step while the Worker cancels it: held before its
// commit boundary (its new content flushed, not yet in place) it ends cancelled with
// nothing written; held after the boundary (renamed into place) the cancel changes
// nothing and the write is reported and kept in the history.
TEST_F(FileMutationRoads, ACancelStopsADurableMutationOnlyBeforeItsCommitBoundary) {
  EXPECT_EQ(process_->finish(), 0);
  const StepCase cases[] = {
      {"temp", "write_file", false},
      {"temp", "patch_file", false},
      {"rename", "write_file", true},
      {"rename", "patch_file", true},
  };
  int n = 0;
  for (const StepCase& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " held at " + c.step);
    const std::string id = std::to_string(n++);
    const std::string name = "held" + id + ".md";
    test::write_text(root / name, "old\n");
    const fs::path hold = work_dir() / ("hold" + id);
    fs::create_directories(hold);

    reconnect_with({{"TESSARUNE_TEST_PAUSE_AT_MUTATION_STEP", c.step}, {"TESSARUNE_TEST_PAUSE_DIR", hold.string()}});
    set_capability_policy(c.action, "allow");
    const std::size_t changes_before = history_ids().size();
    const JsonValue params =
        std::string(c.action) == "write_file"
            ? JsonValue{{"path", at(name)}, {"content", "new\n"}}
            : JsonValue{{"path", at(name)},
                        {"expected_sha256", sha256_hex("old\n")},
                        {"edits", JsonValue::array({JsonValue::array({"old", "new"})})}};
    const std::string operation_id = "op-held-" + id;
    worker().send(dispatch_message(operation_id, "req-" + operation_id, c.action, params));
    ASSERT_TRUE(wait_for_file(hold / "paused"));

    // The cancel has reached the operation's boundary once its answer is sent.
    worker().send(control_message("ctl-" + id, "cancel", operation_id));
    std::optional<WireMessage> control = worker().wait_for_control_result("ctl-" + id);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->json["ok"], true) << control->text;
    EXPECT_EQ(control->json["operation"]["state"], "running");
    test::write_text(hold / "resume", "");

    std::optional<WireMessage> terminal = worker().wait_for_terminal(operation_id);
    ASSERT_TRUE(terminal);
    if (c.lands) {
      EXPECT_EQ(terminal->json["state"], "completed") << terminal->text;
      EXPECT_EQ(terminal->json["side_effect_state"], "confirmed");
      EXPECT_EQ(test::read_text(root / name), "new\n");
      EXPECT_EQ(history_ids().size(), changes_before + 1);
      EXPECT_EQ(nlohmann::json(history_ids().front()), terminal->json["result"]["result"]["change_id"]);
    } else {
      EXPECT_EQ(terminal->json["state"], "cancelled") << terminal->text;
      EXPECT_EQ(terminal->json["side_effect_state"], "none");
      EXPECT_EQ(terminal->json["error"]["code"], "MUTATION_CANCELLED_BEFORE_COMMIT");
      EXPECT_EQ(terminal->json["result"]["error"],
                "MUTATION_CANCELLED_BEFORE_COMMIT: Operation was cancelled before the mutation commit boundary");
      EXPECT_EQ(test::read_text(root / name), "old\n");
      EXPECT_EQ(history_ids().size(), changes_before);
    }
    EXPECT_EQ(names_starting("held" + id), std::vector<std::string>{name});
    EXPECT_EQ(names_starting(".held" + id), std::vector<std::string>{}) << "no temporary file is left";
    EXPECT_EQ(process_->finish(), 0);
  }
}

// create_directory as a durable operation: asked and approved, then already there,
// then denied by the policy.
TEST_F(FileMutationRoads, CreateDirectoryRunsOnTheDurableRoad) {
  const std::string folder = at("made/deep");
  set_capability_policy("create_directory", "ask");
  std::size_t from = mark();
  worker().send(dispatch_message("op-d1", "req-op-d1", "create_directory", {{"path", folder}}));
  ASSERT_TRUE(worker().wait_for_operation("op-d1", "operation_state:waiting_approval"));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-op-d1", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> made = worker().wait_for_terminal("op-d1");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->json["state"], "completed") << made->text;
  EXPECT_EQ(made->json["result"]["result"],
            JsonValue({{"already_existed", false}, {"created", true}, {"path", folder}}));
  EXPECT_TRUE(fs::is_directory(root / "made" / "deep"));
  EXPECT_EQ(activities(events_since(from)),
            (std::vector<std::string>{"info: Waiting for approval to create directory " + folder,
                                      "info: Created directory authority result: " + folder}));

  set_capability_policy("create_directory", "allow");
  std::optional<WireMessage> again = dispatched_terminal("op-d2", "create_directory", {{"path", folder}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->json["state"], "completed") << again->text;
  EXPECT_EQ(again->json["result"]["result"],
            JsonValue({{"already_existed", true}, {"created", false}, {"path", folder}}));

  set_capability_policy("create_directory", "deny");
  std::optional<WireMessage> denied = dispatched_terminal("op-d3", "create_directory", {{"path", at("refused")}});
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->json["state"], "denied") << denied->text;
  EXPECT_EQ(denied->json["result"]["error"],
            "USER_DENIED: Action 'create_directory' is denied by your local desktop policy.");
  EXPECT_FALSE(fs::exists(root / "refused"));
  EXPECT_EQ(process_->finish(), 0);
}

// One write killed at each step; after the restart the file is whole, no temporary
// file is left beside it, and the history lists the change exactly when the file
// holds the new content.
TEST_F(FileMutationRoads, AKilledWriteLeavesWholeFilesAndAReconciledHistory) {
  EXPECT_EQ(process_->finish(), 0);
  const StepCase cases[] = {
      {"snapshot", "write_file", false},  {"temp", "write_file", false},   {"rename", "write_file", true},
      {"index", "write_file", true},      {"snapshot", "create_file", false}, {"temp", "create_file", false},
      {"rename", "create_file", true},
  };
  int n = 0;
  for (const StepCase& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " killed at " + c.step);
    const std::string name = "file" + std::to_string(n++) + ".md";
    const bool creating = std::string(c.action) == "create_file";
    if (!creating) test::write_text(root / name, "old\n");
    const std::size_t changes_before = [&] {
      start();
      std::size_t count = history_ids().size();
      EXPECT_EQ(process_->finish(), 0);
      return count;
    }();

    reconnect_with({{"TESSARUNE_TEST_KILL_AT_MUTATION_STEP", c.step}});
    set_capability_policy(c.action, "allow");
    worker().send(command_message("req-k", c.action, JsonValue{{"path", at(name)}, {"content", "new\n"}}));
    ASSERT_TRUE(wait_until_dead());

    start();
    const std::string content = test::read_text(root / name);
    if (c.lands) {
      EXPECT_EQ(content, "new\n");
      EXPECT_EQ(history_ids().size(), changes_before + 1);
    } else {
      EXPECT_EQ(content, creating ? "<missing>" : "old\n");
      EXPECT_EQ(history_ids().size(), changes_before);
    }
    for (const auto& entry : fs::directory_iterator(product_dir() / "history"))
      EXPECT_FALSE(entry.path().filename().string().ends_with(".pending.json")) << entry.path();
    EXPECT_EQ(names_starting("." + name), std::vector<std::string>{}) << "the temporary file is gone";
    EXPECT_EQ(process_->finish(), 0);
  }
}

}  // namespace
}  // namespace tessarune::testing
