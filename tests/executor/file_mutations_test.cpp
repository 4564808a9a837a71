// The file mutations through the executor: results, texts, refusals before the
// decision, the approval with its preview, the second check after it, the commit
// boundary of a durable call, and create_directory.

#include <gtest/gtest.h>

#include <filesystem>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "harness/events/event_journal.h"
#include "mutation/history_index.h"
#include "permissions/session_grants.h"
#include "platform/runtime/operation_controls.h"
#include "platform/sha256.h"
#include "records/json/text_writer.h"
#include "support/workspace_rows.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::error_of;
using test::params_of;
using test::read_text;
using test::trace_of;
using MutationLines = std::vector<std::string>;

// Runs create_file, write_file, patch_file and create_directory on real files in a scratch folder
// and compares the envelope with what is left on disk, on the page, in the change history and in
// the journal. SetUp allows all four actions under one root, so a test that wants a question or a
// policy refusal changes the policy first. Calls that ask run on a second thread through start();
// the test fetches the request with next_pending(), answers it and then collects the envelope.
// Replacing the page recorder between calls makes a trace begin empty.
constexpr std::string_view kMutationDash = " \xe2\x80\x94 ";

class FileMutations : public test::ExecutorTest {
 protected:
  // Builds the folders before the policy is set. The history folder has to exist even when nothing
  // is recorded, because history_files() iterates over it and would throw on a missing folder.
  void SetUp() override {
    work = scratch.path() / "work";
    fs::create_directories(work / "src");
    fs::create_directories(scratch / "history");
    // Two lines of 10 bytes each, 20 in all. Tests recompute the digest from the same literal, so
    // a change here must be repeated there.
    test::write_text(work / "src" / "lib.rs", "fn a() {}\nfn b() {}\n");
    allow_file_mutations_in(work);
  }
  // Gives the absolute path as text, in the form used both for the params and inside the expected
  // messages.
  std::string at(const std::string& relative) const { return (work / relative).string(); }
  std::vector<ChangeRecord> history() const { return load_history_index(scratch / "history"); }
  // Counts whatever lies in the folder, snapshots included, not just indexed changes. Tests
  // compare it with 0 to show that a refused or cancelled call left nothing there.
  std::size_t history_files() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(scratch / "history"), fs::directory_iterator()));
  }

  fs::path work;
};

// The three calls build on each other: the patch and the write hit the same file, so the digest
// after one is the digest before the next.
TEST_F(FileMutations, AllowedCallsChangeTheFileAndRecordTheChange) {
  const std::string lib = at("src/lib.rs");
  // Taken from the original text, since patch_file must name the digest of the content it expects
  // to find.
  const std::string old_digest = sha256_hex("fn a() {}\nfn b() {}\n");

  // The content is 6 + 1 + 5 = 12 bytes in 3 lines; the blank line counts, which gives the "+3
  // lines, 12 bytes" below.
  JsonValue created = call("create_file", params_of({{"path", at("src/new.md")}, {"content", "# New\n\nText\n"}}));
  ASSERT_TRUE(created.at("ok").get<bool>()) << error_of(created);
  // The id is generated by the call, so it is read from the result and spliced into the expected
  // text.
  const std::string created_id = created.at("result").at("change_id").get<std::string>();
  // Compares the whole serialized result, so an added, missing or renamed member fails here. The
  // members stand in alphabetical order.
  EXPECT_EQ(to_json_text(created.at("result")),
            R"({"bytes_written":12,"change_id":")" + created_id + R"(","created":true,"path":")" + at("src/new.md") +
                R"(","sha256":")" + sha256_hex("# New\n\nText\n") + R"("})");
  EXPECT_EQ(read_text(work / "src" / "new.md"), "# New\n\nText\n");
  EXPECT_EQ(trace_of(*page).lines,
            (MutationLines{"state", "activity:write:Created " + at("src/new.md") + " (+3 lines, 12 bytes)", "state"}));

  // Replaced before the call, because call() passes whatever recorder the fixture holds at that
  // moment.
  page = std::make_shared<testing::RecordingPageEvents>();
  // One edit replaces the second line and leaves the first alone, hence one added and one removed
  // line.
  JsonValue patched = call("patch_file", params_of({{"path", lib},
                                                          {"expected_sha256", old_digest},
                                                          {"edits", JsonValue::array({{{"old_text", "fn b() {}"},
                                                                                       {"new_text", "fn c() {}"}}})}}));
  ASSERT_TRUE(patched.at("ok").get<bool>()) << error_of(patched);
  const std::string patched_text = "fn a() {}\nfn c() {}\n";
  EXPECT_EQ(read_text(work / "src" / "lib.rs"), patched_text);
  const std::string patch_id = patched.at("result").at("change_id").get<std::string>();
  EXPECT_EQ(to_json_text(patched.at("result")),
            R"({"added_lines":1,"after_sha256":")" + sha256_hex(patched_text) + R"(","before_sha256":")" + old_digest +
                R"(","change_id":")" + patch_id + R"(","patched":true,"path":")" + lib + R"(","removed_lines":1})");
  EXPECT_EQ(trace_of(*page).lines, (MutationLines{"state", "activity:write:Patched " + lib + " (+1 -1 lines)", "state"}));

  page = std::make_shared<testing::RecordingPageEvents>();
  JsonValue written = call("write_file", params_of({{"path", lib}, {"content", "fn z() {}\n"}}));
  ASSERT_TRUE(written.at("ok").get<bool>()) << error_of(written);
  const std::string write_id = written.at("result").at("change_id").get<std::string>();
  // The digest before the write is that of the patched text, not of the original: it describes
  // what the write really replaced. "fn z() {}" and its newline make 10 bytes.
  EXPECT_EQ(to_json_text(written.at("result")),
            R"({"after_sha256":")" + sha256_hex("fn z() {}\n") + R"(","before_sha256":")" + sha256_hex(patched_text) +
                R"(","bytes_written":10,"change_id":")" + write_id + R"(","modified":true,"path":")" + lib + R"("})");
  EXPECT_EQ(trace_of(*page).lines, (MutationLines{"state", "activity:write:Wrote " + lib + " (10 bytes)", "state"}));

  // The page's history lists the three, newest first, with their counts.
  std::vector<ChangeRecord> records = history();
  // Stops the test here if an entry is missing, before the indexes below run past the end.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].change_id, write_id);
  EXPECT_EQ(records[1].change_id, patch_id);
  EXPECT_EQ(records[2].change_id, created_id);
  EXPECT_EQ(records[1].tool, "patch_file");
  EXPECT_EQ(records[1].before_sha256, old_digest);
  // A created file had no earlier content, so the field is absent rather than the digest of an
  // empty text.
  EXPECT_EQ(records[2].before_sha256, std::nullopt);
  EXPECT_EQ(records[2].added_lines, 3u);
  // The write entry carries the change id that the page offers for undo.
  const testing::PageEvent entry = page->events().at(1);
  // trace_of keeps just kind and message, so the raw payload is parsed again to reach the change
  // id. Event 1 is the write entry, between the two state events.
  Result<JsonValue> parsed = parse_json_text(entry.payload);
  ASSERT_TRUE(parsed) << parsed.error() << "\n" << entry.payload;
  EXPECT_EQ(parsed->at("change_id"), write_id);
}

// All three actions are set to ask, so a check that ran after the question would show up as a
// waiting entry and state events in the trace.
TEST_F(FileMutations, RefusalsBeforeTheDecisionAskNobodyAndWriteNothing) {
  set_policy(Capability::create_file, PermissionPolicy::ask);
  set_policy(Capability::write_file, PermissionPolicy::ask);
  set_policy(Capability::patch_file, PermissionPolicy::ask);
  const std::string lib = at("src/lib.rs");
  const std::string digest = sha256_hex("fn a() {}\nfn b() {}\n");
  // One byte above 1,000,000. A limit of 1,048,576 bytes would let this through, so the cases also
  // fix the limit as a decimal megabyte.
  const std::string too_large(1'000'001, 'a');
  // The old text does occur in lib.rs, so the case that uses this edit without a digest can fail
  // on the digest alone.
  const JsonValue one_edit = JsonValue::array({{{"old_text", "fn a"}, {"new_text", "fn x"}}});
  struct Case {
    const char* action;
    JsonValue arguments;
    std::string error;
    std::string activity;  // empty: none
  };
  // Several cases fix the order of the checks. Content both too large and ending in NUL is
  // reported as too large. Writing a missing .env is "not found", while creating it is
  // "sensitive". A patch without a digest is compared as if it gave ''. The "zz" case needs the
  // right digest to get as far as the conflict. Malformed or missing edits and an oversized patch
  // leave no activity. The explicit length 3 keeps the text from ending at its NUL.
  const Case cases[] = {
      {"create_file", params_of({{"path", at("big.md")}, {"content", too_large + std::string(1, '\0')}}),
       "WRITE_TOO_LARGE: Content exceeds 1 MB limit",
       "Blocked create_file: " + at("big.md") + std::string(kMutationDash) + "exceeds 1 MB limit"},
      {"write_file", params_of({{"path", lib}, {"content", std::string("a\0b", 3)}}),
       "UNSUPPORTED_ENCODING: Binary/NUL-containing files are blocked",
       "Blocked write_file: " + lib + std::string(kMutationDash) + "NUL bytes detected"},
      {"create_file", params_of({{"path", lib}}),
       "FILE_ALREADY_EXISTS: File already exists. Use patch_file or write_file to modify existing files.",
       "Blocked create_file: " + lib + std::string(kMutationDash) +
           "FILE_ALREADY_EXISTS: File already exists. Use patch_file or write_file to modify existing files."},
      {"write_file", params_of({{"path", at("src/.env")}, {"content", "x"}}),
       "FILE_NOT_FOUND: Target file does not exist or cannot be resolved",
       "Blocked write_file: " + at("src/.env") + std::string(kMutationDash) +
           "FILE_NOT_FOUND: Target file does not exist or cannot be resolved"},
      {"create_file", params_of({{"path", at("src/.env")}}), "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy",
       "Blocked create_file: " + at("src/.env") + std::string(kMutationDash) +
           "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy"},
      {"patch_file", params_of({{"path", lib}, {"edits", one_edit}}),
       "FILE_CHANGED: Expected sha256 '' does not match current file sha256 '" + digest + "'. Please re-read the file.",
       "Blocked patch_file: " + lib + std::string(kMutationDash) + "FILE_CHANGED: Expected sha256 '' does not match current file sha256 '" +
           digest + "'. Please re-read the file."},
      {"patch_file", params_of({{"path", lib}, {"edits", "x"}}), "INVALID_PATCH: edits must be an array of {old_text, new_text}", ""},
      {"patch_file", params_of({{"path", lib}, {"edits", JsonValue::array({{{"old_text", "a"}}})}}),
       "INVALID_PATCH: edits must be an array of {old_text, new_text}", ""},
      {"patch_file", params_of({{"path", lib}}), "INVALID_PATCH: edits list cannot be empty", ""},
      {"patch_file",
       params_of({{"path", lib}, {"expected_sha256", digest}, {"edits", JsonValue::array({{{"old_text", "zz"}, {"new_text", "y"}}})}}),
       "PATCH_CONFLICT: Edit #0 target string not found in file content",
       "Patch error for " + lib + ": PATCH_CONFLICT: Edit #0 target string not found in file content"},
      {"patch_file",
       params_of({{"path", lib}, {"expected_sha256", digest},
                        {"edits", JsonValue::array({{{"old_text", "fn a() {}"}, {"new_text", too_large}}})}}),
       "WRITE_TOO_LARGE: Patched content exceeds 1 MB", ""},
  };
  // The cases share one untouched file: a case that wrote would change the digest the later ones
  // rely on, and the check after the loop would catch it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.error);
    page = std::make_shared<testing::RecordingPageEvents>();
    // Runs on the test's own thread, where nobody can answer. A call that asked would sit here
    // until its approval timed out and return a different error.
    EXPECT_EQ(error_of(call(c.action, c.arguments)), c.error);
    // The whole trace is compared, so even a state event, which a question would send, counts as a
    // failure.
    EXPECT_EQ(trace_of(*page).lines,
              c.activity.empty() ? MutationLines{} : MutationLines{"activity:error:" + c.activity});
    EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
  }
  EXPECT_EQ(read_text(work / "src" / "lib.rs"), "fn a() {}\nfn b() {}\n");
  EXPECT_EQ(history_files(), 0u) << "no snapshot was taken";
}

TEST_F(FileMutations, TheUserSeesThePreviewAndDecides) {
  set_policy(Capability::write_file, PermissionPolicy::ask);
  set_policy(Capability::create_file, PermissionPolicy::ask);
  const std::string lib = at("src/lib.rs");

  // Needs its own thread: the call blocks inside the approval until the answer below.
  std::future<JsonValue> denied = start("write_file", params_of({{"path", lib}, {"content", "fn a() {}\nfn q() {}\n"}}));
  ApprovalRequest asked = next_pending();
  EXPECT_EQ(asked.target, lib);
  EXPECT_TRUE(asked.is_mutation);
  // Unchanged lines get two spaces, and the added line comes before the one it replaces. The text
  // ends without a newline.
  EXPECT_EQ(asked.diff_preview, "  fn a() {}\n+ fn q() {}\n- fn b() {}");
  EXPECT_EQ(asked.added_lines, 1u);
  EXPECT_EQ(asked.removed_lines, 1u);
  // The size of the complete new content, 10 + 10 bytes, not the difference from the old file,
  // which would be 0.
  EXPECT_EQ(asked.change_size_bytes, 20u);
  // A grant for write_file would cover this one file, whereas the create_file request further down
  // offers the whole folder.
  EXPECT_EQ(asked.scope.kind, GrantScopeKind::exact_path);
  EXPECT_EQ(asked.scope.path, work / "src" / "lib.rs");
  // Has to come before denied.get(), which waits for the envelope and so for this answer.
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::deny));
  EXPECT_EQ(error_of(denied.get()), "USER_DENIED: Action was denied by user on the local device.");
  EXPECT_EQ(read_text(work / "src" / "lib.rs"), "fn a() {}\nfn b() {}\n");

  // A session grant of create_file covers its folder, not a write there.
  page = std::make_shared<testing::RecordingPageEvents>();
  std::future<JsonValue> first = start("create_file", params_of({{"path", at("src/one.md")}, {"content", "1"}}));
  asked = next_pending();
  EXPECT_EQ(asked.scope.kind, GrantScopeKind::directory);
  EXPECT_EQ(asked.scope.path, work / "src");
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_session));
  // Collecting the envelope first also means that the call has sent its events before the trace is
  // compared.
  ASSERT_TRUE(first.get().at("ok").get<bool>());
  EXPECT_EQ(trace_of(*page).lines,
            (MutationLines{"state", "activity:info:Waiting for approval to create " + at("src/one.md"), "state", "state",
                           "activity:info:Granted for session: create in " + at("src"), "state",
                           "activity:write:Created " + at("src/one.md") + " (+1 lines, 1 bytes)", "state"}));
  EXPECT_TRUE(call("create_file", params_of({{"path", at("src/two.md")}, {"content", "2"}})).at("ok").get<bool>())
      << "asked nobody";
  // one.md lies in the folder just granted, yet this call must still ask. If it did not,
  // answer_next would find no request and fail the test.
  std::future<JsonValue> write = start("write_file", params_of({{"path", at("src/one.md")}, {"content", "x"}}));
  answer_next(ApprovalDecision::deny);
  EXPECT_FALSE(write.get().at("ok").get<bool>());
}

TEST_F(FileMutations, ANameWithHiddenCharactersIsShownEscapedForApproval) {
  set_policy(Capability::create_file, PermissionPolicy::ask);
  // Read raw, the name shows as "notes<zero-width space>dm.txt" reversed at the override.
  const std::string path = at("src/notes\u200b\u202etxt.md");
  // The expected text quotes the whole path and spells the zero-width space and the direction
  // override as escapes, so neither can change how the name looks.
  const std::string shown = "\"" + at("src/notes") + "\\u{200b}\\u{202e}txt.md\"";
  std::future<JsonValue> denied = start("create_file", params_of({{"path", path}, {"content", "x"}}));
  ApprovalRequest asked = next_pending();
  EXPECT_EQ(asked.target, shown);
  // The scope holds the real folder, not the escaped text: escaping is for display and must not
  // reach the path that a grant is matched against.
  EXPECT_EQ(asked.scope.path, work / "src");
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::deny));
  EXPECT_FALSE(denied.get().at("ok").get<bool>());
  // Both page entries use the same escaped form as the request, including the one written after
  // the denial.
  EXPECT_EQ(trace_of(*page).lines,
            (MutationLines{"state", "activity:info:Waiting for approval to create " + shown, "state",
                           "activity:error:Denied by user: create_file " + shown, "state"}));
  // Looks for the raw name, under which the file would have been created.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileMutations, ContentChangedWhileTheUserDecidedIsNotOverwritten) {
  set_policy(Capability::write_file, PermissionPolicy::ask);
  std::future<JsonValue> write = start("write_file", params_of({{"path", at("src/lib.rs")}, {"content", "agent\n"}}));
  // Once the request is visible, the call has already read the file for its preview, so the edit
  // below falls between the first check and the second.
  ApprovalRequest asked = next_pending();
  // Must happen before the answer; afterwards it would race with the write on the other thread.
  test::write_text(work / "src" / "lib.rs", "the user's edit\n");
  ASSERT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_once));
  const std::string error = error_of(write.get());
  // The caller sent no digest. The expected one belongs to the content the preview was made from,
  // so an approval holds just for the text the user was shown.
  EXPECT_EQ(error, "FILE_CHANGED: Expected sha256 '" + sha256_hex("fn a() {}\nfn b() {}\n") +
                       "' does not match current file sha256 '" + sha256_hex("the user's edit\n") +
                       "'. Please re-read the file.");
  EXPECT_EQ(read_text(work / "src" / "lib.rs"), "the user's edit\n");
  // The second check fails before a snapshot is stored, so the history folder stays empty.
  EXPECT_EQ(history_files(), 0u);
}

TEST_F(FileMutations, TheCommitBoundaryDecidesBetweenACancelAndTheWrite) {
  const std::string lib = at("src/lib.rs");
  {
    MutationBoundary boundary = make_mutation_boundary();
    // Accepted because nothing has been written yet. Placing the cancel before the call makes the
    // outcome certain, with no race between threads.
    ASSERT_TRUE(request_mutation_cancel(boundary));
    // call() has no parameter for a boundary, so it is handed over through this slot. The inner
    // braces end the scope before the second half installs its own.
    MutationBoundarySlot::Scope installed(boundary);
    JsonValue cancelled = call("write_file", params_of({{"path", lib}, {"content", "new"}}));
    EXPECT_EQ(error_of(cancelled),
              "MUTATION_CANCELLED_BEFORE_COMMIT: Operation was cancelled before the mutation commit boundary");
    EXPECT_EQ(read_text(work / "src" / "lib.rs"), "fn a() {}\nfn b() {}\n");
    EXPECT_EQ(history_files(), 0u) << "the snapshot is gone";
    // Just the last entry is compared here: the failure has to be what the user sees at the end.
    EXPECT_EQ(trace_of(*page).lines.back(),
              "activity:error:Write failed: MUTATION_CANCELLED_BEFORE_COMMIT: Operation was cancelled before the "
              "mutation commit boundary");
    // Lists the whole folder instead of probing for one name, so a leftover temporary file is
    // found whatever it is called.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work / "src")) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"lib.rs"}) << "no temporary file";
  }
  {
    // A new boundary is needed, as the first one already carries a cancel and would stop this
    // write too.
    MutationBoundary boundary = make_mutation_boundary();
    MutationBoundarySlot::Scope installed(boundary);
    ASSERT_TRUE(call("write_file", params_of({{"path", lib}, {"content", "new"}})).at("ok").get<bool>());
    // The state is held as a plain byte, hence the cast. Having reached written, it makes the late
    // cancel below return false.
    EXPECT_EQ(boundary->load(), static_cast<std::uint8_t>(MutationBoundaryState::written));
    EXPECT_FALSE(request_mutation_cancel(boundary)) << "a cancel after the write changes nothing";
  }
}

TEST_F(FileMutations, EachOutcomeIsJournalledInTheWorkspace) {
  (void)state.harness_db->connection->run(
      [&](SqliteConnection& c) { testing::insert_workspace_row(c, {"ws_m", "work", work.string()}); });
  // Set before the calls, so the run yields one success, one refusal by a check and one refusal by
  // policy.
  set_policy(Capability::patch_file, PermissionPolicy::deny);
  ASSERT_TRUE(call("write_file", params_of({{"path", at("src/lib.rs")}, {"content", "x\n"}}), "req-1")
                  .at("ok").get<bool>());
  // The target exists, so this is refused although the policy allows create_file. The envelope is
  // ignored; the journal is what counts here.
  call("create_file", params_of({{"path", at("src/lib.rs")}}), "req-2");
  // The digest and the edit fit the text just written, which leaves the policy as the reason for
  // the refusal.
  call("patch_file", params_of({{"path", at("src/lib.rs")}, {"expected_sha256", sha256_hex("x\n")},
                                      {"edits", JsonValue::array({{{"old_text", "x"}, {"new_text", "y"}}})}}),
       "req-3");
  std::vector<JournalEvent> events =
      with_db_get_task_history(*state.harness_db, {.workspace_id = "ws_m", .limit = 100}).value();
  // Events come in the order of the calls, unlike the change history, which lists the newest
  // first.
  ASSERT_EQ(events.size(), 3u);
  std::vector<ChangeRecord> records = history();
  // Refusals are journalled but add no change record; the write is the sole entry.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(events[0].status, EventStatus::succeeded);
  EXPECT_EQ(events[0].kind, EventKind::mutation);
  // The path is shown relative to the workspace folder, not absolute as in the page entries. "x"
  // and its newline are the 2 bytes.
  EXPECT_EQ(events[0].summary, "write_file 'src/lib.rs' (2 bytes)");
  // Ties the journal event to the change record, so a reader can get from one to the other.
  EXPECT_EQ(events[0].change_id, records[0].change_id);
  EXPECT_EQ(events[0].before_sha256, sha256_hex("fn a() {}\nfn b() {}\n"));
  EXPECT_EQ(events[0].after_sha256, sha256_hex("x\n"));
  // A failed precondition gets the same status as a policy refusal; the summary tells them apart.
  EXPECT_EQ(events[1].status, EventStatus::denied);
  EXPECT_EQ(events[1].summary,
            "Blocked create_file: FILE_ALREADY_EXISTS: File already exists. Use patch_file or write_file to modify "
            "existing files.");
  EXPECT_EQ(events[2].status, EventStatus::denied);
  EXPECT_EQ(events[2].summary, "Blocked patch_file: Action 'patch_file' is denied by your local desktop policy.");
}

TEST_F(FileMutations, CreateDirectoryInsideTheAuthority) {
  test::write_text(work / "file.txt", "x");
  fs::create_directories(scratch / "outside");
  // The link sits inside the allowed folder but leads out of it. Its target must exist, so that
  // the path resolves to a real folder outside.
  fs::create_symlink(scratch / "outside", work / "escape");
  // One outcome field serves both endings: the loop compares it with the serialized result or with
  // the error, depending on ok.
  struct Case {
    JsonValue arguments;
    std::string outcome;  // the result, or the error
    std::string activity;
  };
  // Order matters: "a/b/c" creates its missing parents without being told to, and the next case
  // relies on "a/b" being there to get already_existed. With recursive false, "x/y" fails because
  // "x" is missing. Two spaces count as an empty path, and a relative path gets the same error.
  const Case cases[] = {
      {params_of({{"path", "  "}}), "INVALID_DIRECTORY_PATH: create_directory requires a non-empty absolute path",
       "activity:error:Blocked create_directory: INVALID_DIRECTORY_PATH: create_directory requires a non-empty absolute path"},
      {params_of({{"path", "rel"}}), "INVALID_DIRECTORY_PATH: create_directory requires a non-empty absolute path",
       "activity:error:Blocked create_directory: INVALID_DIRECTORY_PATH: create_directory requires a non-empty absolute path"},
      {params_of({{"path", at("a/b/c")}}),
       R"({"already_existed":false,"created":true,"path":")" + at("a/b/c") + R"("})",
       "activity:info:Created directory authority result: " + at("a/b/c")},
      {params_of({{"path", at("a/b")}, {"recursive", false}}),
       R"({"already_existed":true,"created":false,"path":")" + at("a/b") + R"("})",
       "activity:info:Created directory authority result: " + at("a/b")},
      {params_of({{"path", at("x/y")}, {"recursive", false}}),
       "DIRECTORY_PARENT_MISSING: Parent '" + at("x") + "' does not exist",
       "activity:error:create_directory failed: DIRECTORY_PARENT_MISSING: Parent '" + at("x") + "' does not exist"},
      {params_of({{"path", at("file.txt")}}),
       "DIRECTORY_TARGET_NOT_DIRECTORY: '" + at("file.txt") + "' already exists and is not a directory",
       "activity:error:create_directory failed: DIRECTORY_TARGET_NOT_DIRECTORY: '" + at("file.txt") +
           "' already exists and is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_json_text(c.arguments));
    page = std::make_shared<testing::RecordingPageEvents>();
    JsonValue envelope = call("create_directory", c.arguments);
    // The failure branch compares the error with the same expected text, so a case that succeeds
    // or fails unexpectedly is caught either way.
    if (envelope.at("ok").get<bool>()) {
      EXPECT_EQ(to_json_text(envelope.at("result")), c.outcome);
    } else {
      EXPECT_EQ(error_of(envelope), c.outcome);
    }
    // Just the last line is compared, as the cases differ in what may come before it.
    EXPECT_EQ(trace_of(*page).lines.back(), c.activity);
  }
  // As text the path lies under the allowed root; it leaves the root once the link is followed.
  // Only the code is fixed here, not the rest of the message.
  JsonValue escaped = call("create_directory", params_of({{"path", at("escape/new")}}));
  EXPECT_TRUE(error_of(escaped).starts_with("SCOPE_BOUNDARY: ")) << error_of(escaped);
  // Checks the real location behind the link, since an error alone would not show that nothing was
  // created there.
  EXPECT_FALSE(fs::exists(scratch / "outside" / "new"));
}

}  // namespace
}  // namespace tessarune
