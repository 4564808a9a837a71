// Reading memories on a real harness database: pages with their counts and cursors
// both ways, recall by id or by key, search with its LIKE matching, rows that do not
// read, evidence tombstones, and the instruction guidelines section.

#include <gtest/gtest.h>

#include "harness/memory/evidence_tombstones.h"
#include "harness/memory/instruction_section.h"
#include "harness/memory/memory_access.h"
#include "harness/memory/memory_redaction.h"
#include "harness/task_store_fixture.h"

namespace tessarune {
namespace {

// Writes rows by plain SQL and reads them back through the public read calls, which lets a test
// set up other states, other workspaces and damaged values directly. The helpers reduce a result
// to memory ids or an error text, so a check is mostly one comparison. Insertion order carries
// meaning, because memory_seq follows it and both pages and searches return the newest first. The
// tombstone test uses the same database fixture but calls its lookups on the connection itself.
// The last two tests need no database and compare text going in with text coming out.
class MemoryReads : public test::TaskStore {
 protected:
  // One memory row written directly; memory_seq follows insertion.
  void add(const std::string& id, const std::string& key, const std::string& state = "active",
           const std::string& category = "convention", const std::string& tags_json = "[]",
           const std::string& workspace = "ws_a", const std::string& content = "content") {
    run([&](SqliteConnection& c) {
      // is_active is derived from the state, 1 for "active" and 0 for anything else, so the two
      // agree on insertion. A test that wants them to differ updates the row afterwards.
      auto inserted = c.execute(
          "INSERT INTO memories (memory_id, workspace_id, category, key, content, tags_json, lifecycle_state, "
          "is_active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, '1', '1')",
          {id, workspace, category, key, content, tags_json, state, std::int64_t{state == "active" ? 1 : 0}});
      ASSERT_TRUE(inserted) << inserted.error().display();
    });
  }
  // `n` active memories m1..mn with keys k1..kn.
  void fill(int n) {
    for (int i = 1; i <= n; ++i) add("m" + std::to_string(i), "k" + std::to_string(i));
  }
  MemoryPage page(MemoryListQuery query) {
    // A failed read is reported with its error, and the caller then gets an empty page.
    Result<MemoryPage> listed = with_db_list_memories(db_, "ws_a", roots(), query);
    EXPECT_TRUE(listed) << listed.error();
    return listed.value_or(MemoryPage{});
  }
  static std::vector<std::string> ids(const std::vector<MemoryRecord>& memories) {
    std::vector<std::string> out;
    for (const MemoryRecord& memory : memories) out.push_back(memory.memory_id);
    return out;
  }
  static std::vector<std::string> names(int from, int to) {  // m<from> down or up to m<to>
    std::vector<std::string> out;
    // The direction comes from the two ends, both included: names(25, 6) counts down through 20
    // ids, and equal ends give one.
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1) out.push_back("m" + std::to_string(i));
    return out;
  }
  std::vector<std::string> search(MemorySearchQuery query) {
    Result<std::vector<MemoryRecord>> found = with_db_search_memories(db_, "ws_a", roots(), query);
    EXPECT_TRUE(found) << found.error();
    return ids(found.value_or(std::vector<MemoryRecord>{}));
  }
  // Folds three outcomes into one text: the id of the memory found, "none" for a read that worked
  // but matched nothing, or the error.
  std::string recall(std::optional<std::string> id, std::optional<MemoryCategory> category,
                     std::optional<std::string> key) {
    Result<std::optional<MemoryRecord>> found = with_db_recall_memory(db_, "ws_a", roots(), id, category, key);
    if (!found) return found.error();
    // The first dereference opens the result and the second the optional inside it.
    return *found ? (*found)->memory_id : "none";
  }
};

TEST_F(MemoryReads, PagesNewestFirstWithCountsAndCursors) {
  // Five more than the default page of 20, so the first page holds m25 to m6 and leaves m5 to m1
  // for a second.
  fill(25);
  // This candidate and the row of ws_b are the newest of the table. They would head the first page
  // and raise the count to 27 if the state or the workspace were not filtered.
  add("cand", "c", "candidate");
  add("other", "o", "active", "convention", "[]", "ws_b");

  MemoryPage first = page({});
  EXPECT_EQ(ids(first.memories), names(25, 6));
  EXPECT_EQ(first.total_count, 25u);
  EXPECT_TRUE(first.has_more);
  const std::int64_t seq_of_m6 = first.memories.back().memory_seq;
  // The cursor is the sequence of the last row shown and excludes that row, so the next page
  // starts at m5 with no repeat.
  EXPECT_EQ(first.next_before_seq, seq_of_m6);
  EXPECT_FALSE(first.next_after_seq);

  MemoryPage older = page({.before_seq = first.next_before_seq});
  EXPECT_EQ(ids(older.memories), names(5, 1));
  EXPECT_FALSE(older.has_more);
  EXPECT_FALSE(older.next_before_seq);
  // Asking for rows before the oldest one is an empty page, not an error.
  EXPECT_TRUE(page({.before_seq = older.memories.back().memory_seq}).memories.empty());

  // Walking up from the oldest: pages of the next ones, each shown newest first.
  MemoryPage up = page({.limit = 10, .after_seq = older.memories.back().memory_seq});
  // After m1 with a limit of 10 come the ten nearest rows, m2 to m11, and not the ten newest. They
  // are then shown in descending order.
  EXPECT_EQ(ids(up.memories), names(11, 2));
  // Going up, the cursor is therefore the first row shown, the highest sequence of the page;
  // taking the last would fetch the same rows again.
  EXPECT_EQ(up.next_after_seq, up.memories.front().memory_seq);
  up = page({.limit = 10, .after_seq = up.next_after_seq});
  EXPECT_EQ(ids(up.memories), names(21, 12));
  up = page({.limit = 10, .after_seq = up.next_after_seq});
  // Only four rows are left above m21, so the page is short, reports no more and has no cursor.
  EXPECT_EQ(ids(up.memories), names(25, 22));
  EXPECT_FALSE(up.has_more);
  EXPECT_FALSE(up.next_after_seq);

  // Limits: 0 tells only whether there is any; 1000 is capped at 100; a page that
  // holds exactly the rest has no more.
  MemoryPage none = page({.limit = 0});
  EXPECT_TRUE(none.memories.empty());
  EXPECT_TRUE(none.has_more);
  // There is more to read, but with no row on the page there is no sequence to make a cursor from.
  EXPECT_FALSE(none.next_before_seq);
  EXPECT_EQ(none.total_count, 25u);
  EXPECT_EQ(page({.limit = 25}).has_more, false);
  // Brings the active rows to 130, enough for a limit of 1000 to run into the cap.
  for (int i = 26; i <= 130; ++i) add("m" + std::to_string(i), "k" + std::to_string(i));
  EXPECT_EQ(page({.limit = 1000}).memories.size(), 100u);

  // Another state, and a category filter on the count too.
  EXPECT_EQ(ids(page({.lifecycle_state = MemoryLifecycleState::candidate}).memories), std::vector<std::string>{"cand"});
  EXPECT_EQ(page({.category = MemoryCategory::gotcha}).total_count, 0u);
  // Two cursors are refused even when they hold the same value.
  EXPECT_EQ(with_db_list_memories(db_, "ws_a", roots(), {.before_seq = 1, .after_seq = 1}).error(),
            "INVALID_ARGUMENT: Cannot specify both before_seq and after_seq");
}

TEST_F(MemoryReads, RecallsByIdOrAsTheActiveNoteOfAKey) {
  // Three rows share this key. The active one is the oldest of them, so a recall by key that
  // simply took the newest would return the wrong row.
  add("act", "style");
  add("cand", "style", "candidate");
  add("old", "style", "superseded");
  add("gone", "gone", "archived");
  add("far", "far", "active", "convention", "[]", "ws_b");
  const auto c = MemoryCategory::convention;
  EXPECT_EQ(recall("act", std::nullopt, std::nullopt), "act");
  // Once an id is given the category and key are not compared: neither fits this row, and it is
  // still found. A candidate can be recalled this way, though not by its key.
  EXPECT_EQ(recall("cand", MemoryCategory::gotcha, std::string("ignored")), "cand");
  // By id too, superseded, archived and foreign rows read as absent, with no error to tell them
  // from an id that does not exist.
  EXPECT_EQ(recall("old", std::nullopt, std::nullopt), "none");
  EXPECT_EQ(recall("gone", std::nullopt, std::nullopt), "none");
  EXPECT_EQ(recall("far", std::nullopt, std::nullopt), "none");
  EXPECT_EQ(recall(std::nullopt, c, std::string("style")), "act");
  // Keys are compared exactly here, so letter case and a leading blank both count, unlike in the
  // search below.
  EXPECT_EQ(recall(std::nullopt, c, std::string("STYLE")), "none");
  EXPECT_EQ(recall(std::nullopt, c, std::string(" style")), "none");
  EXPECT_EQ(recall(std::nullopt, MemoryCategory::decision, std::string("style")), "none");
  EXPECT_EQ(recall(std::nullopt, c, std::nullopt),
            "INVALID_ARGUMENT: Either 'memory_id' or both 'category' and 'key' must be provided");
}

TEST_F(MemoryReads, SearchesKeysContentsAndTags) {
  add("m1", "build flags", "active", "convention", R"(["CI","fast"])");
  add("m2", "deploy", "candidate", "decision", R"(["ci-old"])", "ws_a", "uses 100% of cores");
  add("m3", "legacy", "archived", "convention", "[]", "ws_a", "build with make");
  add("m4", "older", "superseded", "convention", "[]", "ws_a", "build it twice");
  add("m5", "b_ild", "active", "gotcha");
  struct Case {
    MemorySearchQuery query;
    std::vector<std::string> expected;
  };
  // Without include_archived, only active and candidate rows come back, and a blank query filters
  // nothing. The query text goes into LIKE with its wildcards working: "1%cores" finds "uses 100%
  // of cores" because the percent sign spans what lies between, and "b_ild" also finds "build
  // flags". Tags are the exception, matched whole after trimming, so "fas" does not find "fast".
  const std::vector<Case> cases = {
      {{}, {"m5", "m2", "m1"}},
      {{.query = "   "}, {"m5", "m2", "m1"}},
      {{.query = "BUILD"}, {"m1"}},
      {{.query = "build", .include_archived = true}, {"m4", "m3", "m1"}},
      {{.query = "b_ild"}, {"m5", "m1"}},  // "_" is a wildcard
      {{.query = "100%"}, {"m2"}},
      {{.query = "1%cores"}, {"m2"}},
      {{.category = MemoryCategory::decision}, {"m2"}},
      {{.tag = " ci "}, {"m1"}},  // a whole tag, in either case; "ci-old" only begins with it
      {{.tag = "fas"}, {}},
      {{.limit = 1}, {"m5"}},
      {{.limit = 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.query), c.expected) << c.query.query.value_or("-");
  // With 60 more active rows, a limit of 1000 shows the cap of 50 and an empty query shows the
  // default of 20.
  for (int i = 0; i < 60; ++i) add("x" + std::to_string(i), "bulk " + std::to_string(i));
  EXPECT_EQ(search({.limit = 1000}).size(), 50u);
  EXPECT_EQ(search({}).size(), 20u);
}

TEST_F(MemoryReads, OneRowThatDoesNotReadFailsTheRead) {
  // A sound row next to the damaged one: the search fails as a whole and does not return what it
  // could read.
  add("good", "fine");
  struct Case {
    std::string set;
    std::string error;
  };
  // Errors are compared by their beginning, because those ending in a colon and a blank go on with
  // the parser's or database's own text. The second case damages both category and tags and
  // expects the category error, so the category is checked first. The last two store blobs, which
  // are refused for a text column even where the bytes would be readable.
  const std::vector<Case> cases = {
      {"category = 'Convention'", "MEMORY_RECORD_CORRUPT: Invalid category 'Convention' in memory 'bad'"},
      {"category = ' general', tags_json = '{}'", "MEMORY_RECORD_CORRUPT: Invalid category ' general' in memory 'bad'"},
      {"tags_json = '[1]'", "MEMORY_RECORD_CORRUPT: Malformed tags JSON in memory 'bad': "},
      {"tags_json = '[\"a\"] x'", "MEMORY_RECORD_CORRUPT: Malformed tags JSON in memory 'bad': "},
      {"tags_json = 'null'", "MEMORY_RECORD_CORRUPT: Malformed tags JSON in memory 'bad': "},
      {"provenance_json = 'null'", "MEMORY_RECORD_CORRUPT: Malformed provenance JSON in memory 'bad': "},
      {"lifecycle_state = 'Active'", "MEMORY_RECORD_CORRUPT: Invalid lifecycle_state 'Active' in memory 'bad'"},
      {"key = x'ff'", "DB_ERROR: Failed to read key: "},
      {"created_at = x'35'", "DB_ERROR: Failed to read created_at: "},
  };
  for (const Case& c : cases) {
    add("bad", "broken");
    // The CHECK rules are off only for this one update, so that values the schema may refuse can
    // be stored.
    execute("PRAGMA ignore_check_constraints = ON; UPDATE memories SET " + c.set +
            " WHERE memory_id = 'bad'; PRAGMA ignore_check_constraints = OFF;");
    // Archived rows are included so that the row with the unknown state 'Active' is fetched too; a
    // filter on the usual states could pass it by.
    Result<std::vector<MemoryRecord>> found = with_db_search_memories(db_, "ws_a", roots(), {.include_archived = true});
    ASSERT_FALSE(found) << c.set;
    EXPECT_TRUE(found.error().starts_with(c.error)) << found.error();
    // Frees the id, so the next case can insert its own damaged row and meets no damage left from
    // this one.
    execute("DELETE FROM memories WHERE memory_id = 'bad'");
  }
  // Readable oddities: blanks around the tags, an integer confidence, a provenance
  // with a null label and an extra key, is_active 1 on a candidate.
  add("odd", "odd", "candidate", "convention", " [ \"t\" ]\n");
  execute(
      "UPDATE memories SET confidence = 1, is_active = 1, provenance_json = "
      "'{\"client_label\":null,\"x\":1}' WHERE memory_id = 'odd'");
  const MemoryRecord odd = with_db_recall_memory(db_, "ws_a", roots(), std::string("odd"), {}, {}).value().value();
  EXPECT_EQ(odd.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(odd.confidence, 1.0);
  // A null label and an unknown key leave the same value as no provenance at all.
  EXPECT_EQ(odd.provenance, MemoryProvenance{});
  // Read from its own column as stored and not worked out from the state, which is candidate here.
  EXPECT_TRUE(odd.is_active);
  EXPECT_EQ(serialize_memory_record(odd).size(), 13u);
}

TEST_F(MemoryReads, TombstonesAreFoundByIdOrAfterAColonExactlyAndNeverAsAPattern) {
  // The inserts go from the run to the execution that names it and then to the tombstones that
  // name the execution. Checkpoint and event ids are stored with a prefix and a colon, the memory
  // id without.
  execute(
      "INSERT INTO retention_runs (run_id, workspace_id, policy_id, mode, started_at, completed_at, cutoff_time, authenticated_account) "
      "VALUES ('run_1', 'ws_a', 'default', 'plan', '1', '1', '1', 'a');"
      "INSERT INTO retention_executions (execution_id, workspace_id, source_plan_run_id, source_plan_sha256, "
      "authenticated_account, request_id, executed_at) VALUES ('exec_1', 'ws_a', 'run_1', 'x', 'a', 'r', '1');"
      "INSERT INTO evidence_tombstones (workspace_id, record_type, record_id, execution_id, tombstoned_at, "
      "reason_code) VALUES ('ws_a', 'checkpoint', 'task_1:chk_1', 'exec_1', '1', 'expired'),"
      "('ws_a', 'event', '7:evt_7', 'exec_1', '1', 'old'), ('ws_a', 'memory', 'mem_1', 'exec_1', '1', 'gone')");
  const auto lookup = [&](const std::string& workspace, const std::string& type, const std::string& id) {
    return run([&](SqliteConnection& c) { return lookup_record_tombstone(c, workspace, type, id).value(); });
  };
  // The stored id is task_1:chk_1; the part after the colon is enough to find it.
  const EvidenceTombstone found = lookup("ws_a", "checkpoint", "chk_1");
  EXPECT_TRUE(found.tombstoned);
  EXPECT_EQ(found.record_id, "chk_1") << "the argument is echoed";
  EXPECT_EQ(found.execution_id, "exec_1");
  EXPECT_EQ(found.reason_code, "expired");
  EXPECT_TRUE(found.tombstone_id);
  EXPECT_TRUE(lookup("ws_a", "memory", "mem_1").tombstoned);
  // Each lookup differs from a stored row in one respect: workspace, type, a pattern character or
  // letter case. SQLite's LIKE would match "mem%" and, as it ignores ASCII case, "MEM_1" as well,
  // so these hold only with an exact comparison.
  for (const auto& [workspace, type, id] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"ws_b", "checkpoint", "chk_1"},
                                                                      {"ws_a", "task", "chk_1"},
                                                                      {"ws_a", "checkpoint", "chk%"},
                                                                      {"ws_a", "checkpoint", "chk_%"},
                                                                      {"ws_a", "memory", "mem%"},
                                                                      {"ws_a", "checkpoint", "_"},
                                                                      {"ws_a", "checkpoint", "CHK_1"},
                                                                      {"ws_a", "event", "EVT_7"},
                                                                      {"ws_a", "memory", "MEM_1"}}) {
    const EvidenceTombstone missing = lookup(workspace, type, id);
    EXPECT_FALSE(missing.tombstoned) << workspace << " " << type << " " << id;
    EXPECT_FALSE(missing.tombstone_id || missing.execution_id || missing.reason_code);
  }
  const auto ids_of = [&](const std::string& workspace, const std::string& type) {
    return run([&](SqliteConnection& c) { return load_tombstoned_record_ids(c, workspace, type).value(); });
  };
  // The set holds ids as stored, prefix included, so a bare "chk_1" is not a member although the
  // lookup above finds it.
  EXPECT_EQ(ids_of("ws_a", "checkpoint"), std::unordered_set<std::string>{"task_1:chk_1"});
  EXPECT_EQ(ids_of("ws_a", "event"), std::unordered_set<std::string>{"7:evt_7"});
  EXPECT_TRUE(ids_of("ws_b", "event").empty());
}

TEST(InstructionSection, FencesEachIncludedDocumentAndRedactsTheWhole) {
  // With no document included there is no section, not an empty one.
  EXPECT_FALSE(build_instruction_section({{"MISSING.md", false, "FILE_MISSING", {}, 0, false}}));
  const std::optional<ContextSection> section =
      build_instruction_section({{"AGENTS.md", true, std::nullopt, {"# Rules", "token=ghp_abc"}, 2, false},
                                 {"gone.md", false, "FILE_UNREADABLE", {}, 0, false},
                                 {"docs/long.md", true, std::nullopt, {}, 900, true}});
  ASSERT_TRUE(section);
  // The missing document leaves no trace, while an included one without lines still gets its
  // heading and a fence around one blank line. The note takes its 900 from the document's line
  // count, not from the lines held.
  const std::string expected =
      "#### `AGENTS.md`\n```markdown\n# Rules\ntoken=[REDACTED]\n```\n"
      "#### `docs/long.md`\n```markdown\n\n```\n*(Truncated from 900 lines)*\n";
  EXPECT_EQ(section->content, expected);
  EXPECT_EQ(section->title, "Instruction Guidelines");
  EXPECT_EQ(section->kind, ContextSectionKind::instruction_docs);
  // One truncated document is enough to mark the section.
  EXPECT_TRUE(section->truncated);
  EXPECT_EQ(section->byte_count, expected.size());
  // Sizes are taken from the final text, after redaction. The estimate is a quarter of the bytes
  // rounded up, so 9 bytes would give (9 + 3) / 4 = 3.
  EXPECT_EQ(section->token_estimate, (expected.size() + 3) / 4);
}

// The credential rule set as memories apply it.
TEST(MemoryRedaction, FollowsTheCredentialTable) {
  // Rules are case-sensitive and also match inside a word: "task-list" loses "sk-list", and
  // "client_secret=" keeps "client_". A value may be empty and ends at a blank, quote, comma or
  // ampersand. That is why two blanks after Bearer leave "abc" standing: the first belongs to the
  // rule and the second ends an empty value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain text, nothing to hide", "plain text, nothing to hide"},
      {"password=", "[REDACTED]"},
      {"password=\"quoted\"", "[REDACTED]\"quoted\""},
      {"Authorization: Bearer abc.def", "Authorization: [REDACTED]"},
      {"Authorization: Bearer  abc", "Authorization: [REDACTED] abc"},
      {"?client_secret=xyz&page=2", "?client_[REDACTED]&page=2"},
      {"task-list", "ta[REDACTED]"},
      {"PASSWORD=x bearer y", "PASSWORD=x bearer y"},
      {"ghp_a,xoxb-b", "[REDACTED],[REDACTED]"},
      {"ghp_aapi_key=b", "[REDACTED]"},
      {"github_pat_1 xoxp-2 sq0csp-3 apikey=4 passwd=5 access_token=6 Basic 7",
       "[REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
  };
  for (const auto& [input, expected] : cases) {
    // Both functions are held to one table, so a change to the rules of one alone shows up here.
    EXPECT_EQ(redact_memory_content(input), expected) << input;
    EXPECT_EQ(redact_context_text(input), expected) << input;
  }
}

}  // namespace
}  // namespace tessarune
