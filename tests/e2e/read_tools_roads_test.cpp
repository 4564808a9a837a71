// The four read actions end to end on both request roads, from the test Worker
// through the headless driver and back: their records under allow, the policy's
// refusal under deny, the user's answers under ask, and the refusals that come
// before any decision (outside the roots, a sensitive file, the product's own
// folders).

#include <sys/stat.h>

#include <fcntl.h>

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

// Runs directory listing, search, stat and file reading against a small tree in an Allowed Root,
// sending requests as plain commands and as durable operations, and compares complete wire texts
// and activity entries. The fixture connects the driver and builds the tree before a test body
// starts; its helpers send a request and wait for the result or terminal message. Tests take a
// mark before sending, so that only later events are compared, and must set a policy before the
// request it is to govern. The fixed modification time below lets expected records be written out
// as literal text.
constexpr std::int64_t kReadToolsStamp = 1700000000;
// The code prefix is part of the message: the terminal error of a denied operation carries
// USER_DENIED in its code field and again at the start of this text.
const std::string kReadUserDenied = "USER_DENIED: Action was denied by user on the local device.";
// Shared by the list_directory refusals only; a search whose root is refused answers with the same
// code but its own wording.
const std::string kReadOutsideRoots = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";

// Sets access and modification time alike, and stamps a link itself rather than its target. The
// ASSERT leaves only this helper, so a failure is recorded but the calling SetUp goes on.
void stamp_e2e_time(const fs::path& path) {
  const timespec times[2] = {{kReadToolsStamp, 0}, {kReadToolsStamp, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ReadToolsRoads : public ConnectedDevice {
 protected:
  // A skip in the base SetUp returns only from the base, hence the check before connecting. The
  // root is stored in canonical form because expected texts embed its path and the driver reports
  // resolved paths.
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    root = fs::canonical(work_dir() / "root");
    test::write_text(root / "docs" / "notes.md", "# notes\n");
    test::write_text(root / "docs" / ".env", "TOKEN=1");
    fs::create_directories(root / "docs" / "sub");
    // Stamping has to follow the creation of the whole tree: adding an entry to docs would renew
    // that folder's modification time. Changing a child's times does not touch its parent, so the
    // order within the list is free.
    for (const fs::path& path : {root / "docs" / "notes.md", root / "docs" / ".env", root / "docs" / "sub", root / "docs"})
      stamp_e2e_time(path);
  }


  // Joins without normalizing, so at("docs/../docs/notes.md") keeps its parent step and can be
  // used to test the refusal of such paths.
  std::string at(const std::string& relative) const { return (root / relative).string(); }

  // The result of a successful call on the command road, as the wire carries it.
  std::string command_result(const std::string& request_id, const std::string& action, const JsonValue& params) {
    worker().send(command_message(request_id, action, params));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    // EXPECT is used because ASSERT cannot leave a function that returns a value; a missing result
    // becomes an empty text, which the caller has to reject.
    EXPECT_TRUE(result) << action;
    return result ? result->text : "";
  }

  // The terminal message of a durable call.
  std::optional<WireMessage> dispatched(const std::string& operation_id, const std::string& action,
                                        const JsonValue& params) {
    // The request ID is derived from the operation ID, op-2 giving req-op-2, and the callers build
    // their expected envelopes by the same rule. This waits for the end of the operation, so it
    // suits only calls that need no answer from the user.
    worker().send(dispatch_message(operation_id, "req-" + operation_id, action, params));
    return worker().wait_for_terminal(operation_id);
  }

  fs::path root;
};

TEST_F(ReadToolsRoads, UnderAllowBothRoadsAnswerTheRecords) {
  // An empty result or activity means that this text is not compared. The search case leaves both
  // empty: it checks success and that the durable road returns the same result, while the next
  // test looks at the matches themselves.
  struct Case {
    std::string action;
    JsonValue params;
    std::string result;
    std::string activity;
  };
  const std::string docs = at("docs");
  const std::string notes = at("docs/notes.md");
  // The size of a directory depends on the filesystem, so it is read here, while the file sizes
  // are fixed by their contents: "TOKEN=1" is 7 bytes and "# notes\n" is 8.
  struct stat sub {};
  ASSERT_EQ(::lstat((root / "docs" / "sub").c_str(), &sub), 0);
  // The listing is asked for with a trailing slash and answers without it. Its entries come as the
  // folder first, then the files, and .env is listed but marked unreadable with the reason, so a
  // listing reveals its name and size but not its content.
  const std::vector<Case> cases = {
      {"list_directory", {{"path", docs + "/"}},
       R"({"entries":[{"modified_at":1700000000,"name":"sub","readable":true,"size":)" + std::to_string(sub.st_size) +
           R"(,"type":"directory"},)"
       R"({"blocked_reason":"sensitive_file_policy","modified_at":1700000000,"name":".env","readable":false,"size":7,"type":"file"},)"
       R"({"extension":"md","modified_at":1700000000,"name":"notes.md","readable":true,"size":8,"type":"file"}],)"
       R"("path":")" + docs + R"(","truncated":false})",
       "list: Listed " + docs + " (3 entries)"},
      {"search_files", {{"root", root.string()}, {"query", "NOTES"}}},
      {"stat_file", {{"path", notes}},
       R"({"extension":"md","modified_at":1700000000,"path":")" + notes + R"(","readable":true,"size":8,"type":"file"})",
       "stat: Inspected stat for " + notes},
      {"read_file", {{"path", notes}},
       R"({"bytes":8,"content":"# notes\n","modified_at":1700000000,"path":")" + notes +
           R"(","sha256":"4a28fc250c09e1f28c9f37486fca6db3c7a4ee707373216f6f7bd62ade5d9330"})",
       "read: Read " + notes + " (8 bytes)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.action);
    std::size_t from = mark();
    const std::string request_id = "req-c" + std::to_string(i);
    const std::string text = command_result(request_id, c.action, c.params);
    JsonValue envelope = parse_json_text(text).value_or(JsonValue());
    ASSERT_TRUE(envelope.value("ok", false)) << text;
    if (!c.result.empty()) {
      // The comparison is of raw text, so key order and spacing count as well as values. On this
      // road the envelope has no authorization member.
      EXPECT_EQ(text, R"({"ok":true,"request_id":")" + request_id + R"(","result":)" + c.result + R"(,"type":"result"})");
      EXPECT_EQ(event_summary(events_since(from)), (std::vector<std::string>{"bridge-state", c.activity}));
    }

    // A fresh mark keeps the activity entry of the command call out of the durable call's
    // comparison.
    from = mark();
    const std::string operation_id = "op-" + std::to_string(i);
    std::optional<WireMessage> terminal = dispatched(operation_id, c.action, c.params);
    ASSERT_TRUE(terminal);
    EXPECT_EQ(worker().kinds_of(operation_id),
              (std::vector<std::string>{"operation_accepted:created", "operation_state:running",
                                        "operation_terminal:completed"}));
    // The command road's result is put into the envelope expected from the durable road, which
    // proves that both give the same record. Only the authorization, here allowed by the base
    // policy, and the request ID differ.
    JsonValue result = envelope["result"];
    const std::string snapshot = R"({"authorization":)" + authorization_text("allow", "allowed", "base_policy") +
                                 R"(,"ok":true,"request_id":"req-)" + operation_id + R"(","result":)" +
                                 to_json_text(result) + R"(,"type":"result"})";
    EXPECT_EQ(terminal->text, terminal_text(*terminal, "completed", "none", snapshot, "null"));
    if (!c.activity.empty()) {
      EXPECT_EQ(activities(events_since(from)), std::vector<std::string>{c.activity});
    }
  }
  // Checked once after both roads have run for each case, since a question shown at any point
  // would mean that allow had not been applied directly.
  EXPECT_FALSE(any_approval_shown());
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(ReadToolsRoads, SearchReportsMatchesBreadthFirst) {
  // Added after the fixture's stamping, so this file has a current modification time; the expected
  // match below has no time in it.
  test::write_text(root / "NOTES.txt", "top");
  worker().send(command_message("req-s", "search_files", JsonValue{{"root", root.string()}, {"query", "notes"}}));
  std::optional<WireMessage> result = worker().wait_for_result("req-s");
  ASSERT_TRUE(result);
  const JsonValue& found = result->json["result"];
  EXPECT_EQ(found["root"], root.string());
  EXPECT_EQ(found["query"], "notes");
  // The five entries are docs and NOTES.txt in the root, then .env, notes.md and sub inside docs.
  // Entries that do not match are counted too.
  EXPECT_EQ(found["scanned_count"], 5);
  EXPECT_EQ(found["truncated"], false);
  ASSERT_EQ(found["matches"].size(), 2u);
  // The lower-case query finds the upper-case name, and the match in the root comes before the
  // deeper docs/notes.md, as breadth-first order requires.
  EXPECT_EQ(found["matches"][0], (JsonValue{{"path", at("NOTES.txt")}, {"readable", true},
                                            {"relative_path", "NOTES.txt"}, {"size", 3}, {"type", "file"}}));
  EXPECT_EQ(found["matches"][1]["relative_path"], "docs/notes.md");
  EXPECT_EQ(process_->finish(), 0);
}

// The policy is ask for the four actions, so a refusal that came too late would show up as a
// question to the user.
TEST_F(ReadToolsRoads, RefusalsBeforeTheDecisionOnBothRoads) {
  for (const char* capability : {"list_directory", "search_files", "stat_file", "read_file"})
    set_capability_policy(capability, "ask");
  fs::create_directories(work_dir() / "elsewhere");
  test::write_text(product_dir() / "notes.md", "kept by the program");
  struct Case {
    std::string action;
    JsonValue params;
    std::string error;
    std::string activity;
  };
  // The wire error and the activity entry are worded separately: a target outside the roots has a
  // short reason in the activity, while other refusals repeat the full error there. The parent
  // step is refused although the path leads back to an existing file in the root. The bytes
  // \xe2\x80\x94 are a dash in UTF-8.
  const std::vector<Case> cases = {
      {"read_file", {{"path", at("docs/.env")}}, "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy",
       "error: Blocked read: " + at("docs/.env") + " \xe2\x80\x94 SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy"},
      {"list_directory", {{"path", (work_dir() / "elsewhere").string()}}, kReadOutsideRoots,
       "error: Blocked list_directory: " + (work_dir() / "elsewhere").string() + " \xe2\x80\x94 outside Allowed Roots"},
      {"search_files", {{"root", at("missing")}, {"query", ""}},
       "PATH_OUTSIDE_ALLOWED_ROOT: Search root is outside Allowed Roots",
       "error: Blocked search_files: " + at("missing") + " \xe2\x80\x94 outside Allowed Roots"},
      {"stat_file", {{"path", "docs/notes.md"}}, "INVALID_ARGUMENT: Path must be absolute",
       "error: Blocked stat_file: docs/notes.md \xe2\x80\x94 INVALID_ARGUMENT: Path must be absolute"},
      {"stat_file", {{"path", at("docs/../docs/notes.md")}}, "PATH_OUTSIDE_ALLOWED_ROOT: Parent traversal is not permitted",
       "error: Blocked stat_file: " + at("docs/../docs/notes.md") +
           " \xe2\x80\x94 PATH_OUTSIDE_ALLOWED_ROOT: Parent traversal is not permitted"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.action);
    std::size_t from = mark();
    const std::string request_id = "req-r" + std::to_string(i);
    worker().send(command_message(request_id, c.action, c.params));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, failed_envelope_text(request_id, c.error));
    // Exactly one event is expected. The denial by policy in a later test also brings a
    // bridge-state event, which must be absent here.
    EXPECT_EQ(event_summary(events_since(from)), std::vector<std::string>{c.activity}) << "no decision, no state";

    const std::string operation_id = "op-r" + std::to_string(i);
    std::optional<WireMessage> terminal = dispatched(operation_id, c.action, c.params);
    ASSERT_TRUE(terminal);
    // The code is what stands before the first colon, so "INVALID_ARGUMENT: Path must be absolute"
    // gives INVALID_ARGUMENT, while the error's message keeps the whole text.
    const std::string code = c.error.substr(0, c.error.find(':'));
    // The operation ends as failed, not denied, and its envelope has no authorization, because no
    // decision was made.
    EXPECT_EQ(terminal->text, terminal_text(*terminal, "failed", "none", failed_envelope_text("req-" + operation_id, c.error),
                                            operation_error_text(code, c.error)));
  }
  // The product's own folder is out of reach even when a root holds it.
  ok_of(process_->call("add_allowed_root", {{"path", home().string()}}));
  // The two actions refuse the same folder differently: reading a file in it is reported as a
  // sensitive file, listing it as a path outside the roots.
  worker().send(command_message("req-p", "read_file", JsonValue{{"path", (product_dir() / "notes.md").string()}}));
  std::optional<WireMessage> protected_read = worker().wait_for_result("req-p");
  ASSERT_TRUE(protected_read);
  EXPECT_EQ(protected_read->json["error"], "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy");
  worker().send(command_message("req-q", "list_directory", JsonValue{{"path", product_dir().string()}}));
  std::optional<WireMessage> protected_list = worker().wait_for_result("req-q");
  ASSERT_TRUE(protected_list);
  EXPECT_EQ(protected_list->json["error"], kReadOutsideRoots);

  EXPECT_FALSE(any_approval_shown()) << "nobody was asked about a refused target";
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(ReadToolsRoads, UnderDenyBothRoadsRefuseWithThePolicyMessage) {
  set_capability_policy("read_file", "deny");
  const std::string message = "Action 'read_file' is denied by your local desktop policy.";
  const std::string error = "USER_DENIED: " + message;
  const JsonValue params = {{"path", at("docs/notes.md")}};

  std::size_t from = mark();
  worker().send(command_message("req-c", "read_file", params));
  std::optional<WireMessage> result = worker().wait_for_result("req-c");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, failed_envelope_text("req-c", error));
  // The activity gives the policy's message without the USER_DENIED prefix and does not name the
  // file. The bridge-state event follows the entry here, whereas under allow it comes first.
  EXPECT_EQ(event_summary(events_since(from)),
            (std::vector<std::string>{"error: Blocked read: " + message, "bridge-state"}));

  std::optional<WireMessage> terminal = dispatched("op-1", "read_file", params);
  ASSERT_TRUE(terminal);
  // There is no running or waiting state in between: the operation goes from accepted straight to
  // denied.
  EXPECT_EQ(worker().kinds_of("op-1"), (std::vector<std::string>{"operation_accepted:created", "operation_terminal:denied"}));
  // Unlike a refusal before the decision, this envelope records an authorization, with the base
  // policy as the source of the denial.
  EXPECT_EQ(terminal->text,
            terminal_text(*terminal, "denied", "none",
                          failed_envelope_text("req-op-1", error, authorization_text("deny", "denied", "base_policy")),
                          operation_error_text("USER_DENIED", error)));
  EXPECT_EQ(process_->finish(), 0);
}

TEST_F(ReadToolsRoads, UnderAskTheUsersAnswerDecides) {
  for (const char* capability : {"list_directory", "search_files", "stat_file", "read_file"})
    set_capability_policy(capability, "ask");
  const std::string notes = at("docs/notes.md");

  // allow_once on the command road: the request names the canonical file and its root.
  std::size_t from = mark();
  // The "/./" step is accepted, unlike a parent step. The question shows the canonical target, the
  // activity entries about the approval repeat the path as it was requested, and the final read
  // entry is canonical again.
  worker().send(command_message("req-1", "read_file", JsonValue{{"path", root.string() + "/./docs/notes.md"}}));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-1", from);
  ASSERT_TRUE(approval);
  EXPECT_EQ((*approval)["target"], notes);
  EXPECT_EQ((*approval)["scope"], (JsonValue{{"type", "filesystem_root"}, {"path", root.string()}}));
  EXPECT_EQ((*approval)["is_mutation"], false);
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> read = worker().wait_for_result("req-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->json["result"]["content"], "# notes\n");
  EXPECT_EQ(activities(events_since(from)),
            (std::vector<std::string>{"info: Waiting for approval to read " + root.string() + "/./docs/notes.md",
                                      "info: Approved once: read " + root.string() + "/./docs/notes.md",
                                      "read: Read " + notes + " (8 bytes)"}));

  // allow_session on the durable road: a later search under the same root runs unasked.
  from = mark();
  // The search starts in docs, but the grant is recorded for the Allowed Root that holds it, as
  // the activity entry below shows. That is why the next search may start at the root itself.
  worker().send(dispatch_message("op-1", "req-op-1", "search_files", {{"root", at("docs")}, {"query", "*.md"}}));
  approval = wait_for_pending_approval("req-op-1", from);
  ASSERT_TRUE(approval);
  ASSERT_TRUE(worker().wait_for_operation("op-1", "operation_state:waiting_approval"));
  ok_of(respond(*approval, "allow_session"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed");
  // The terminal's result is the whole envelope, so the authorization sits beside an inner result
  // that holds the matches.
  EXPECT_EQ(terminal->json["result"]["authorization"], parse_json_text(authorization_text("ask", "allowed", "user_approval")).value());
  EXPECT_EQ(terminal->json["result"]["result"]["matches"].size(), 1u);
  std::vector<std::string> entries = activities(events_since(from));
  EXPECT_EQ(entries, (std::vector<std::string>{"info: Waiting for approval to search '*.md' in " + at("docs"),
                                               "info: Granted for session: search in " + root.string(),
                                               "search: Searched '*.md' in " + at("docs") + " (1 matches)"}));
  from = mark();
  // Nobody answers here, so the call can complete only if the session grant covers it. The
  // authorization source tells this apart from a fresh approval by the user.
  std::optional<WireMessage> again = dispatched("op-2", "search_files", {{"root", root.string()}, {"query", "sub"}});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->json["result"]["authorization"]["source"], "session_grant");
  EXPECT_EQ(activities(events_since(from)),
            std::vector<std::string>{"search: Searched 'sub' in " + root.string() + " (1 matches)"});

  // deny on the durable road: the operation ends denied and nothing is listed.
  from = mark();
  // The session grant was for searching, so listing a folder under the same root still asks.
  worker().send(dispatch_message("op-3", "req-op-3", "list_directory", {{"path", at("docs")}}));
  approval = wait_for_pending_approval("req-op-3", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "deny"));
  terminal = worker().wait_for_terminal("op-3");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "denied");
  EXPECT_EQ(terminal->json["error"], (JsonValue{{"code", "USER_DENIED"}, {"message", kReadUserDenied}}));
  // These two entries are the complete activity, which shows that no listing took place after the
  // denial.
  EXPECT_EQ(activities(events_since(from)),
            (std::vector<std::string>{"info: Waiting for approval to list directory " + at("docs"),
                                      "error: Denied by user: list_directory " + at("docs")}));

  // A stat of a path that does not exist yet is asked about, then fails.
  from = mark();
  // A missing file inside the root is not refused up front: the question comes first, and
  // NOT_FOUND is reported only after the approval. A missing search root, by contrast, is refused
  // before anyone is asked.
  worker().send(command_message("req-4", "stat_file", JsonValue{{"path", at("docs/new.md")}}));
  approval = wait_for_pending_approval("req-4", from);
  ASSERT_TRUE(approval);
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> stat = worker().wait_for_result("req-4");
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->text, failed_envelope_text("req-4", "NOT_FOUND: Path does not exist or cannot be resolved"));
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
