// The four read actions through the executor: their records and texts, the
// refusals before the decision, the approval flow and the second resolution of the
// target when the work is done.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "mutation/path_authority.h"
#include "permissions/session_grants.h"
#include "records/json/text_writer.h"
#include "support/scoped_env.h"
#include "support/workspace_rows.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;
using test::params_of;
using test::trace_of;
using Lines = std::vector<std::string>;

constexpr std::string_view kReadDash = " \xe2\x80\x94 ";
constexpr std::int64_t kReadStamp = 1700000000;

void stamp_read_time(const fs::path& path) {
  const timespec times[2] = {{kReadStamp, 0}, {kReadStamp, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ReadTools : public test::ExecutorTest {
 protected:
  void SetUp() override {
    work = scratch.path() / "work";
    outside = scratch.path() / "outside";
    fs::create_directories(work / "docs");
    fs::create_directories(outside);
    test::write_text(work / "docs" / "a.txt", "hi");
    stamp_read_time(work / "docs" / "a.txt");
    stamp_read_time(work / "docs");
    set_roots({work.string() + "/"});
    // The harness is there, as on a device that started well: a path in no
    // registered workspace leaves no journal event and no warning.
    state.harness_db = open_harness_db(scratch / "harness.db");
    ASSERT_TRUE(state.harness_db) << state.harness_db.error();
  }
  std::string at(const std::string& relative) const { return (work / relative).string(); }

  fs::path work;
  fs::path outside;
};

TEST_F(ReadTools, AllowedCallsAnswerTheirRecords) {
  struct Case {
    const char* action;
    JsonValue arguments;
    std::string result;
    std::string activity;
  };
  const std::string docs = at("docs");
  const std::string file = at("docs/a.txt");
  const Case cases[] = {
      {"list_directory", params_of({{"path", docs}}),
       R"({"entries":[{"extension":"txt","modified_at":1700000000,"name":"a.txt","readable":true,"size":2,"type":"file"}],"path":")" +
           docs + R"(","truncated":false})",
       "activity:list:Listed " + docs + " (1 entries)"},
      {"search_files", params_of({{"root", work.string()}, {"query", "*.TXT"}}),
       R"({"matches":[{"path":")" + file + R"(","readable":true,"relative_path":"docs/a.txt","size":2,"type":"file"}],)"
       R"("query":"*.TXT","root":")" + work.string() + R"(","scanned_count":2,"truncated":false})",
       "activity:search:Searched '*.TXT' in " + work.string() + " (1 matches)"},
      {"stat_file", params_of({{"path", work.string() + "/docs/./a.txt"}}),
       R"({"extension":"txt","modified_at":1700000000,"path":")" + file +
           R"(","readable":true,"size":2,"type":"file"})",
       "activity:stat:Inspected stat for " + file},
      {"stat_file", params_of({{"path", docs + "/"}}),
       R"({"modified_at":1700000000,"path":")" + docs + R"(","readable":true,"type":"directory"})",
       "activity:stat:Inspected stat for " + docs},
      {"read_file", params_of({{"path", file}}),
       R"({"bytes":2,"content":"hi","modified_at":1700000000,"path":")" + file +
           R"(","sha256":"8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4"})",
       "activity:read:Read " + file + " (2 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    page = std::make_shared<testing::RecordingPageEvents>();
    JsonValue envelope = call(c.action, c.arguments, "req-9");
    EXPECT_EQ(to_json_text(envelope), R"({"ok":true,"request_id":"req-9","result":)" + c.result + R"(,"type":"result"})");
    EXPECT_EQ(trace_of(*page).lines, (Lines{"state", c.activity}));
  }
}

TEST_F(ReadTools, RefusalsBeforeTheDecisionAskNobody) {
  test::write_text(work / ".env", "TOKEN=1");
  test::write_text(work / "README", "read me");
  test::write_text(work / "tool.exe", "MZ");
  test::write_text(outside / "b.txt", "b");
  fs::create_directory_symlink(outside, work / "escape");
  fs::path config = work / ".config";
  test::write_text(config / "tessarune" / "notes.md", "kept by the program");
  test::ScopedEnv env({{"XDG_CONFIG_HOME", config.string()}});
  for (Capability capability : all_capabilities()) set_policy(capability, PermissionPolicy::ask);
  options.approval_timeout = 1ms;  // a refusal that came after asking would time out, not hang

  struct Case {
    const char* action;
    JsonValue arguments;
    std::string requested;
    std::string error;
    std::string reason;  // of the activity; empty: the error itself
  };
  const std::string outside_roots = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";
  const std::string sensitive = "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy";
  const Case cases[] = {
      {"stat_file", params_of({}), "", "INVALID_ARGUMENT: Path must be absolute", ""},
      {"stat_file", params_of({{"path", 42}}), "", "INVALID_ARGUMENT: Path must be absolute", ""},
      {"stat_file", params_of({{"path", "docs/a.txt"}}), "docs/a.txt", "INVALID_ARGUMENT: Path must be absolute", ""},
      {"stat_file", params_of({{"path", at("docs/../docs/a.txt")}}), at("docs/../docs/a.txt"),
       "PATH_OUTSIDE_ALLOWED_ROOT: Parent traversal is not permitted", ""},
      {"stat_file", params_of({{"path", at("escape/b.txt")}}), at("escape/b.txt"), outside_roots, ""},
      {"stat_file", params_of({{"path", at(".config/tessarune/notes.md")}}), at(".config/tessarune/notes.md"),
       outside_roots, ""},
      {"list_directory", params_of({{"path", at("missing")}}), at("missing"), outside_roots, "outside Allowed Roots"},
      {"list_directory", params_of({{"path", at("escape")}}), at("escape"), outside_roots, "outside Allowed Roots"},
      {"list_directory", params_of({{"path", at(".config/tessarune")}}), at(".config/tessarune"), outside_roots,
       "outside Allowed Roots"},
      {"list_directory", params_of({}), "", outside_roots, "outside Allowed Roots"},
      {"search_files", params_of({{"root", outside.string()}, {"query", "b"}}), outside.string(),
       "PATH_OUTSIDE_ALLOWED_ROOT: Search root is outside Allowed Roots", "outside Allowed Roots"},
      {"read_file", params_of({{"path", at("missing.txt")}}), at("missing.txt"), outside_roots, "outside Allowed Roots"},
      {"read_file", params_of({{"path", at(".env")}}), at(".env"), sensitive, ""},
      {"read_file", params_of({{"path", at(".config/tessarune/notes.md")}}), at(".config/tessarune/notes.md"), sensitive,
       ""},
      {"read_file", params_of({{"path", at("README")}}), at("README"), "UNSUPPORTED_FILE_TYPE: Extensionless files are blocked",
       ""},
      {"read_file", params_of({{"path", at("tool.exe")}}), at("tool.exe"),
       "UNSUPPORTED_FILE_TYPE: File type is not allowed for reading", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.requested);
    page = std::make_shared<testing::RecordingPageEvents>();
    JsonValue envelope = call(c.action, c.arguments);
    EXPECT_EQ(to_json_text(envelope),
              R"({"error":")" + c.error + R"(","ok":false,"request_id":"req-1","type":"result"})");
    const std::string verb = std::string(c.action) == "read_file" ? "read" : c.action;
    EXPECT_EQ(trace_of(*page).lines, (Lines{"activity:error:Blocked " + verb + ": " + c.requested + std::string(kReadDash) +
                                            (c.reason.empty() ? c.error : c.reason)}))
        << "no decision: no state event";
    EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
  }

  set_roots({});
  EXPECT_EQ(error_of(call("stat_file", params_of({{"path", at("docs")}}))),
            "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots are configured");
  EXPECT_EQ(error_of(call("list_directory", params_of({{"path", at("docs")}}))), outside_roots);
}

struct AskedReadCase {
  const char* name;
  const char* action;
  std::string requested;  // relative to the root
  std::string query;      // search_files only
  std::string waiting;
  std::string subject;  // what the approved, denied and timed-out entries name after the verb
  std::string verb;
  std::string success;
};

class AskedReadTools : public ReadTools, public ::testing::WithParamInterface<AskedReadCase> {
 protected:
  JsonValue params_of(const AskedReadCase& c) const {
    if (std::string(c.action) == "search_files")
      return test::params_of({{"root", at(c.requested)}, {"query", c.query}});
    return test::params_of({{"path", at(c.requested)}});
  }
  std::string fill(std::string text) const {
    for (std::size_t at_sign; (at_sign = text.find('@')) != std::string::npos;) text.replace(at_sign, 1, work.string());
    return text;
  }
};

TEST_P(AskedReadTools, FollowEachAnswer) {
  const AskedReadCase& c = GetParam();
  set_policy(*parse_capability(c.action), PermissionPolicy::ask);
  const std::string waiting = "activity:info:" + fill(c.waiting);
  const std::string subject = fill(c.subject);
  struct Answer {
    std::optional<ApprovalDecision> decision;
    Lines after_wait;
    std::string error;
  };
  const Answer answers[] = {
      {ApprovalDecision::allow_once, {"activity:info:Approved once: " + c.verb + " " + subject}, ""},
      {ApprovalDecision::allow_session,
       {"state", "activity:info:Granted for session: " + c.verb + " in " + work.string()},
       ""},
      {ApprovalDecision::deny,
       {"activity:error:Denied by user: " + c.verb + " " + subject},
       "USER_DENIED: Action was denied by user on the local device."},
      {std::nullopt,
       {"activity:error:Approval timed out after 60s for " + c.verb + " " + subject},
       "APPROVAL_TIMEOUT: Request was not approved within 60 seconds."},
  };
  hold_approval_waits_until_seen();
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.error);
    page = std::make_shared<testing::RecordingPageEvents>();
    options.approval_timeout = answer.decision ? test::kLongWait : 20ms;
    std::future<JsonValue> result = start(c.action, params_of(c));
    ApprovalRequest request = next_pending();
    EXPECT_EQ(request.tool_name, c.action);
    EXPECT_EQ(request.target, at(c.requested));
    EXPECT_EQ(request.scope.kind, GrantScopeKind::filesystem_root);
    EXPECT_EQ(request.scope.path, work);
    if (answer.decision) {
      ASSERT_TRUE(answer_pending_approval(*state.approvals, request.approval_id, *answer.decision));
    }
    JsonValue envelope = result.get();
    Lines expected{"state", waiting, "state"};
    expected.insert(expected.end(), answer.after_wait.begin(), answer.after_wait.end());
    expected.push_back("state");
    if (answer.error.empty()) {
      EXPECT_TRUE(envelope.at("ok").get<bool>()) << error_of(envelope);
      expected.push_back(fill(c.success));
    } else {
      EXPECT_EQ(error_of(envelope), answer.error);
    }
    EXPECT_EQ(trace_of(*page).lines, expected);
    for (const SessionGrant& grant : session_grants(state)) ASSERT_TRUE(remove_session_grant(state, grant.id));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Actions, AskedReadTools,
    ::testing::Values(AskedReadCase{"list_directory", "list_directory", "docs", "", "Waiting for approval to list directory @/docs",
                                "@/docs", "list_directory", "activity:list:Listed @/docs (1 entries)"},
                      AskedReadCase{"search_files", "search_files", "docs", "A.T", "Waiting for approval to search 'A.T' in @/docs",
                                "'A.T'", "search", "activity:search:Searched 'A.T' in @/docs (1 matches)"},
                      AskedReadCase{"stat_file", "stat_file", "docs/a.txt", "", "Waiting for approval to inspect metadata for @/docs/a.txt",
                                "@/docs/a.txt", "stat", "activity:stat:Inspected stat for @/docs/a.txt"},
                      AskedReadCase{"read_file", "read_file", "docs/a.txt", "", "Waiting for approval to read @/docs/a.txt",
                                "@/docs/a.txt", "read", "activity:read:Read @/docs/a.txt (2 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadTools, TheApprovalNamesTheResolvedTargetAndTheRootHoldingIt) {
  fs::create_directory_symlink(work / "docs", outside / "docs-link");
  set_roots({outside.string(), work.string()});
  set_policy(Capability::stat_file, PermissionPolicy::ask);
  set_policy(Capability::read_file, PermissionPolicy::ask);

  std::future<JsonValue> read = start("read_file", params_of({{"path", (outside / "docs-link" / "a.txt").string()}}));
  ApprovalRequest asked = next_pending();
  EXPECT_EQ(asked.target, at("docs/a.txt")) << "the canonical file";
  EXPECT_EQ(asked.scope.path, work) << "the first root that holds it";
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::deny));
  EXPECT_EQ(error_of(read.get()), "USER_DENIED: Action was denied by user on the local device.");

  // A path that does not exist yet is named through its nearest existing ancestor.
  std::future<JsonValue> stat = start("stat_file", params_of({{"path", at("docs/new/deep.txt")}}));
  asked = next_pending();
  EXPECT_EQ(asked.target, at("docs/new/deep.txt"));
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_once));
  EXPECT_EQ(error_of(stat.get()), "NOT_FOUND: Path does not exist or cannot be resolved");
}

TEST_F(ReadTools, ASessionGrantCoversLaterReadsUnderTheSameRoot) {
  test::write_text(work / "b.md", "# b");
  set_policy(Capability::read_file, PermissionPolicy::ask);
  std::future<JsonValue> first = start("read_file", params_of({{"path", at("docs/a.txt")}}));
  answer_next(ApprovalDecision::allow_session);
  ASSERT_TRUE(first.get().at("ok").get<bool>());
  ASSERT_EQ(session_grants(state).size(), 1u);
  EXPECT_EQ(session_grants(state)[0].scope.path, work);

  page = std::make_shared<testing::RecordingPageEvents>();
  JsonValue second = call("read_file", params_of({{"path", at("b.md")}}), "req-2");
  EXPECT_EQ(second.at("result").at("content"), "# b");
  EXPECT_EQ(trace_of(*page).lines, (Lines{"state", "activity:read:Read " + at("b.md") + " (3 bytes)"}));
}

TEST_F(ReadTools, PolicyDenialNamesTheEngineMessage) {
  for (const char* action : {"list_directory", "search_files", "stat_file", "read_file"}) {
    SCOPED_TRACE(action);
    set_policy(*parse_capability(action), PermissionPolicy::deny);
    page = std::make_shared<testing::RecordingPageEvents>();
    JsonValue envelope = call(action, params_of({{"path", at("docs/a.txt")}, {"root", at("docs")}}));
    const std::string message = "Action '" + std::string(action) + "' is denied by your local desktop policy.";
    EXPECT_EQ(error_of(envelope), "USER_DENIED: " + message);
    const std::string verb = std::string(action) == "read_file" ? "read" : action;
    EXPECT_EQ(trace_of(*page).lines, (Lines{"activity:error:Blocked " + verb + ": " + message, "state"}));
  }
}

TEST_F(ReadTools, TheWorkResolvesTheRequestedTextAgain) {
  test::write_text(work / "big.txt", std::string(1'000'001, 'x'));
  struct Case {
    const char* action;
    JsonValue arguments;
    std::string error;
    std::string activity_prefix;
  };
  const std::string file = at("docs/a.txt");
  const Case cases[] = {
      {"list_directory", params_of({{"path", file}}), "NOT_A_DIRECTORY: Requested path is not a directory",
       "Failed list_directory: " + file},
      {"stat_file", params_of({{"path", at("docs/missing.txt")}}), "NOT_FOUND: Path does not exist or cannot be resolved",
       "Blocked stat_file: " + at("docs/missing.txt")},
      {"read_file", params_of({{"path", at("big.txt")}}), "File exceeds the 1 MB Phase 1 limit",
       "Blocked read: " + at("big.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    page = std::make_shared<testing::RecordingPageEvents>();
    EXPECT_EQ(error_of(call(c.action, c.arguments)), c.error);
    EXPECT_EQ(trace_of(*page).lines, (Lines{"state", "activity:error:" + c.activity_prefix + std::string(kReadDash) + c.error}));
  }

  // A file swapped for a link out of the roots while the user decides is not read.
  set_policy(Capability::read_file, PermissionPolicy::ask);
  test::write_text(outside / "secret.txt", "secret");
  std::future<JsonValue> read = start("read_file", params_of({{"path", file}}));
  ApprovalRequest asked = next_pending();
  fs::remove(work / "docs" / "a.txt");
  fs::create_symlink(outside / "secret.txt", work / "docs" / "a.txt");
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_once));
  EXPECT_EQ(error_of(read.get()), "Path is outside Allowed Roots");
}

TEST_F(ReadTools, LimitsThatAreNoUnsignedNumberCountAsAbsent) {
  for (int i = 0; i < 205; ++i) test::write_text(work / "many" / ("f" + std::to_string(i) + ".txt"), "");
  struct Case {
    JsonValue limit;
    std::size_t entries;
  };
  for (const Case& c : {Case{-1, 200}, Case{"10", 200}, Case{3.0, 200}, Case{10, 10}, Case{1000, 205}}) {
    JsonValue envelope = call("list_directory", params_of({{"path", at("many")}, {"limit", c.limit}}));
    EXPECT_EQ(envelope.at("result").at("entries").size(), c.entries) << to_json_text(c.limit);
  }
}

TEST_F(ReadTools, ATrustScopeConfinesTheReadsToItsRoots) {
  fs::create_directories(work / "project");
  test::write_text(work / "project" / "main.rs", "fn main() {}");
  TrustScope scope;
  scope.authority = build_authority_scope(SandboxScope::workspace, work / "project", {}).value();
  scope.policy = default_workspace_trust_policy("ws_1", work / "project");
  JsonValue inside = poll_executor_in_trust_scope(scope, [&] {
    return call("read_file", params_of({{"path", at("project/main.rs")}}));
  });
  EXPECT_TRUE(inside.at("ok").get<bool>()) << error_of(inside);
  JsonValue beside = poll_executor_in_trust_scope(scope, [&] {
    return call("read_file", params_of({{"path", at("docs/a.txt")}}));
  });
  EXPECT_EQ(error_of(beside), "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots")
      << "inside the configured roots, outside the workspace";
}

TEST_F(ReadTools, EachOutcomeLeavesAJournalEventInTheWorkspace) {
  (void)state.harness_db->connection->run([&](SqliteConnection& c) {
    testing::insert_workspace_row(c, {"ws_a", "work", work.string()});
    testing::insert_task_row(c, "task_1", "ws_a", "in_progress");
  });
  test::write_text(work / ".env", "TOKEN=1");
  set_policy(Capability::search_files, PermissionPolicy::deny);
  set_policy(Capability::stat_file, PermissionPolicy::ask);
  options.approval_timeout = 1ms;

  EXPECT_TRUE(call("list_directory", params_of({{"path", at("docs")}}), "req-1").at("ok").get<bool>());
  call("read_file", params_of({{"path", at("docs/a.txt")}}), "req-2", "op-2");
  call("read_file", params_of({{"path", at(".env")}}), "req-3");
  call("search_files", params_of({{"root", work.string()}, {"query", "a"}}), "req-4");
  call("list_directory", params_of({{"path", at("docs/a.txt")}}), "req-5");
  call("stat_file", params_of({{"path", at("docs")}}), "req-6");

  struct Expected {
    std::string request_id;
    std::string tool_name;
    EventKind kind;
    EventStatus status;
    std::string target;
    std::string summary;
  };
  const std::string deny_message = "Action 'search_files' is denied by your local desktop policy.";
  const Expected expected[] = {
      {"req-1", "list_directory", EventKind::discovery, EventStatus::succeeded, "docs", "list_directory 'docs' (1 entries)"},
      {"req-2", "read_file", EventKind::read, EventStatus::succeeded, "docs/a.txt", "read_file 'docs/a.txt' (2 bytes)"},
      {"req-3", "read_file", EventKind::read, EventStatus::denied, ".env",
       "Blocked read: SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy"},
      {"req-4", "search_files", EventKind::discovery, EventStatus::denied, ".", "Blocked search_files: " + deny_message},
      {"req-5", "list_directory", EventKind::discovery, EventStatus::failed, "docs/a.txt",
       "Failed list_directory: NOT_A_DIRECTORY: Requested path is not a directory"},
      {"req-6", "stat_file", EventKind::discovery, EventStatus::timed_out, "docs", "Approval timed out for stat_file"},
  };
  std::vector<JournalEvent> events =
      with_db_get_task_history(*state.harness_db, {.workspace_id = "ws_a", .limit = 100}).value();
  ASSERT_EQ(events.size(), std::size(expected));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(expected[i].request_id);
    EXPECT_EQ(events[i].request_id, expected[i].request_id);
    EXPECT_EQ(events[i].tool_name, expected[i].tool_name);
    EXPECT_EQ(events[i].kind, expected[i].kind);
    EXPECT_EQ(events[i].status, expected[i].status);
    EXPECT_EQ(events[i].target_refs, std::vector<std::string>{expected[i].target});
    EXPECT_EQ(events[i].summary, expected[i].summary);
    EXPECT_EQ(events[i].task_id, "task_1");
    EXPECT_FALSE(events[i].change_id);
  }
  EXPECT_EQ(events[1].operation_id, "op-2");
  EXPECT_FALSE(events[0].operation_id);
}

TEST_F(ReadTools, OnlyASuccessCarriesTheJournalWarning) {
  state.harness_db = fail("DB_OPEN_ERROR: disk gone");
  const std::string storage = "activity:error:JOURNAL_STORAGE_UNAVAILABLE: Harness database is unavailable";
  JsonValue read = call("read_file", params_of({{"path", at("docs/a.txt")}}));
  EXPECT_TRUE(read.at("ok").get<bool>());
  EXPECT_EQ(read.at("journal_warning"), "JOURNAL_STORAGE_UNAVAILABLE");
  EXPECT_EQ(trace_of(*page).lines, (Lines{"state", "activity:read:Read " + at("docs/a.txt") + " (2 bytes)", storage}));

  page = std::make_shared<testing::RecordingPageEvents>();
  JsonValue refused = call("read_file", params_of({{"path", at("missing.txt")}}));
  EXPECT_EQ(to_json_text(refused), R"({"error":"PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots","ok":false,)"
                                   R"("request_id":"req-1","type":"result"})");
  EXPECT_EQ(trace_of(*page).lines.back(), storage) << "the page is told, the envelope is not";
}

}  // namespace
}  // namespace tessarune
