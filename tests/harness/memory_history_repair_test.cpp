// The memory history repair: reading the memory tools' journal, and one fixture
// table of keys whose supersede chains and archived memories are repaired.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/memory_history.h"
#include "harness/memory_history_repair.h"
#include "harness_test_support.h"

namespace tessarune::test {
namespace {

// Checks the repair in layers. The first tests take the parsers alone: the category and key out of
// a summary, the memory id out of a target list, and the history entry built from both. The
// fixture table then seeds a fresh database per case with memories and journal rows, runs the
// repair directly and compares the rows as joined text. The last test starts from an older schema
// and lets the migrations reach the repair themselves. Insertion order matters in both database
// tests, because it fixes memory_seq and the journal order from which the repair infers missing
// links.
TEST(MemorySummary, YieldsCategoryAndKey) {
  struct Case {
    const char* summary;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // The key ends at the next quote after the opening one, so 'it's' gives only "it", and the id in
  // a supersedes suffix is never taken for the key. Empty brackets and empty quotes still give a
  // pair. A closing bracket that comes first spoils the summary, even though a complete pair
  // follows it.
  const Case cases[] = {
      {"Promoted memory [general]: 'k' to active", std::pair<std::string, std::string>("general", "k")},
      {"Promoted memory [decision]: 'a b' to active (supersedes 'mem_1')", std::pair<std::string, std::string>("decision", "a b")},
      {"Proposed candidate memory [gotcha]: 'it's'", std::pair<std::string, std::string>("gotcha", "it")},
      {"Archived memory []: ''", std::pair<std::string, std::string>("", "")},
      {"Stored memory [general]: 'k' (supersedes 'x')", std::pair<std::string, std::string>("general", "k")},
      {"No brackets: 'k'", std::nullopt},
      {"Closing] before [opening]: 'k'", std::nullopt},
      {"Promoted memory [general] to active", std::nullopt},
      {"Promoted memory [general]: 'unterminated", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_memory_summary(c.summary), c.expected) << c.summary;
}

TEST(MemorySummary, TargetRefsGiveTheSecondString) {
  struct Case {
    const char* refs;
    std::optional<std::string> expected;
  };
  // The text has to be one whole JSON array with a string in second place. More elements and a
  // trailing blank do no harm, but text after the array, a number in second place or an object
  // gives nothing.
  const Case cases[] = {
      {R"(["general:k","mem_1"])", "mem_1"},
      {R"(["general:k","mem_1","extra"] )", "mem_1"},
      {R"(["general:k"])", std::nullopt},
      {R"(["general:k",2])", std::nullopt},
      {R"({"a":"b"})", std::nullopt},
      {R"(["a","b"] x)", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(memory_id_from_target_refs(c.refs), c.expected) << c.refs;
}

TEST(MemorySummary, JournalRowsBecomeEntriesOfTheirKind) {
  // Turns an entry into a phrase that can be compared. The target list is fixed and names mem_9,
  // so a superseded id in the result can only come from the summary, and the unchecked
  // dereferences of memory_id rely on that second string being there.
  auto kind = [](const char* tool, const char* summary) -> std::string {
    auto entry = memory_history_entry(1, "ws", tool, summary, R"(["general:k","mem_9"])");
    if (!entry) return "skipped";
    switch (entry->kind) {
      case MemoryHistoryKind::supersedes: return "supersedes " + entry->superseded_memory_id + " by " + *entry->memory_id;
      case MemoryHistoryKind::activation: return "activation of " + *entry->memory_id;
      case MemoryHistoryKind::forget: return entry->memory_id ? "forget with id" : "forget";
    }
    // The cases above each return, so this only gives the lambda a value for a kind outside them.
    return "?";
  };
  // The suffix in the summary, not the tool name, separates a supersede link from a plain
  // activation; both tools can write either.
  EXPECT_EQ(kind("promote_memory", "Promoted memory [general]: 'k' to active (supersedes 'mem_1')"),
            "supersedes mem_1 by mem_9");
  EXPECT_EQ(kind("remember_memory", "Stored memory [general]: 'k' (supersedes 'mem_1')"), "supersedes mem_1 by mem_9");
  // A superseded id without its closing quote drops the row. It does not fall back to a plain
  // activation.
  EXPECT_EQ(kind("promote_memory", "Promoted memory [general]: 'k' to active (supersedes 'mem_1"), "skipped");
  EXPECT_EQ(kind("promote_memory", "Promoted memory [general]: 'k' to active"), "activation of mem_9");
  EXPECT_EQ(kind("remember_memory", "Stored memory [general]: 'k'"), "activation of mem_9");
  // A proposal made nothing active, so it yields no entry.
  EXPECT_EQ(kind("remember_memory", "Proposed candidate memory [general]: 'k'"), "skipped");
  // The entry carries no id even though this target list holds one, so a forget speaks for the key
  // and not for a particular memory.
  EXPECT_EQ(kind("forget_memory", "Archived memory [general]: 'k'"), "forget");
}

// --- the fixture table ---

struct MemorySeed {
  std::string id;
  std::string state;  // after the rebuild: "active" or "archived", or any state of a repaired file
  // Kept apart from the state so that a case can hold a pair that disagrees, such as the
  // superseded row with 1 in the case of a key that already has its chain.
  int is_active;
  // The defaults let a case give only the leading fields. Reaching a later one means spelling out
  // those before it, as the rows do that pass two nullopt values to set the key.
  std::optional<std::string> supersedes = std::nullopt;
  std::optional<std::string> archive_reason = std::nullopt;
  std::string key = "k";
  std::string workspace = "ws1";
};

struct EventSeed {
  std::string tool;
  std::string summary;
  std::string refs;
  // The default is the status that counts as evidence; cases set "failed" to show that such an
  // event is passed over.
  std::string status = "succeeded";
  std::string workspace = "ws1";
};

struct RepairCase {
  const char* name;
  std::vector<MemorySeed> memories;  // in memory_seq order
  std::vector<EventSeed> events;     // in journal order
  std::vector<std::string> expected;  // "id|state|is_active|supersedes|archive_reason" in memory_seq order
};

std::string refs(const std::string& id) { return R"(["general:k",")" + id + R"("])"; }
// A list with no second string, so the repair has to work out the memory from the order of links
// and rows. The first element stays general:k even when the summary names another key.
const std::string kNoId = R"(["general:k"])";
EventSeed promoted(const std::string& id) {
  return {"promote_memory", "Promoted memory [general]: 'k' to active", refs(id)};
}
// The replaced memory goes into the summary and its successor into the target list. The list is
// passed as raw text so that a case can leave out the id or hand over something that is not JSON.
EventSeed superseding(const std::string& old_id, const std::string& target_refs) {
  return {"promote_memory", "Promoted memory [general]: 'k' to active (supersedes '" + old_id + "')", target_refs};
}
EventSeed proposed(const std::string& key) {
  return {"remember_memory", "Proposed candidate memory [general]: '" + key + "'", kNoId};
}
// Names only the key, as the store's own forget event does, so which memory was forgotten has to
// be inferred.
EventSeed forgotten(const std::string& key = "k") {
  return {"forget_memory", "Archived memory [general]: '" + key + "'", kNoId};
}
// In the expected rows, a memory that ends archived with no reason of its own carries this one; a
// reason already there, such as user_request, is kept.
const std::string kUncertain = "MEMORY_MIGRATION_HISTORY_UNCERTAIN";

// A run is the chain of supersede links of one key, ended by a forget or a direct store. A link
// without a successor id takes the memory that the next link replaces: after links for A and then
// B, B is the one that replaced A. The last link looks at rows later in memory_seq, taking the
// single active one, or the single inactive one if the run was forgotten. With C and D both
// possible, neither is linked. The search stops at the next run, so E is no candidate for the run
// of A and B.
std::vector<RepairCase> repair_cases() {
  // Some cases show what stops a repair. An unknown replaced id, "ghost", leaves its key without a
  // link although C is named as successor, and a key where C already points to A ignores a journal
  // row that says B replaced A. P has a succeeded proposal and no forget, so it ends as a
  // candidate; Q's key was also forgotten and R's proposal failed, so both stay archived. An
  // unreadable target list costs only the id: the link for A still counts and finds B.
  return {
      {"a chain named by the journal",
       {{"A", "archived", 0}, {"B", "archived", 0}, {"C", "active", 1}},
       {promoted("A"), superseding("A", refs("B")), superseding("B", refs("C"))},
       {"A|superseded|0|NULL|NULL", "B|superseded|0|A|NULL", "C|active|1|B|NULL"}},
      {"a chain without ids takes the next link and then the one later active memory",
       {{"A", "archived", 0}, {"B", "archived", 0}, {"C", "active", 1}},
       {promoted("A"), superseding("A", kNoId), superseding("B", kNoId)},
       {"A|superseded|0|NULL|NULL", "B|superseded|0|A|NULL", "C|active|1|B|NULL"}},
      {"an active memory older than the last replaced one is no successor",
       {{"C", "active", 1}, {"A", "archived", 0}, {"B", "archived", 0}},
       {superseding("A", kNoId), superseding("B", kNoId)},
       {"C|active|1|NULL|NULL", "A|superseded|0|NULL|NULL", "B|superseded|0|A|NULL"}},
      {"a forgotten run takes the one inactive memory after the last replaced one",
       {{"A", "archived", 0}, {"B", "archived", 0}, {"C", "archived", 0}},
       {superseding("A", kNoId), superseding("B", kNoId), forgotten()},
       {"A|superseded|0|NULL|NULL", "B|superseded|0|A|NULL", "C|archived|0|B|" + kUncertain}},
      {"a forgotten run with two candidate successors takes none",
       {{"A", "archived", 0}, {"B", "archived", 0}, {"C", "archived", 0}, {"D", "archived", 0}},
       {superseding("A", kNoId), superseding("B", kNoId), forgotten()},
       {"A|superseded|0|NULL|NULL", "B|superseded|0|A|NULL", "C|archived|0|NULL|" + kUncertain,
        "D|archived|0|NULL|" + kUncertain}},
      {"a forgotten run looks no further than the next run",
       {{"A", "archived", 0}, {"B", "archived", 0}, {"C", "archived", 0}, {"E", "archived", 0}, {"F", "active", 1}},
       {superseding("A", kNoId), superseding("B", kNoId), forgotten(), superseding("E", kNoId)},
       {"A|superseded|0|NULL|NULL", "B|superseded|0|A|NULL", "C|archived|0|B|" + kUncertain,
        "E|superseded|0|NULL|NULL", "F|active|1|E|NULL"}},
      {"a direct store closes a run without forgetting it",
       {{"A", "archived", 0}, {"B", "archived", 0}, {"C", "active", 1}},
       {superseding("A", kNoId), {"remember_memory", "Stored memory [general]: 'k'", kNoId}, forgotten()},
       {"A|superseded|0|NULL|NULL", "B|archived|0|NULL|" + kUncertain, "C|active|1|A|NULL"}},
      {"a replaced memory without a row makes the key uncertain",
       {{"A", "archived", 0}, {"B", "archived", 0, std::nullopt, "user_request"}, {"C", "active", 1}},
       {superseding("ghost", refs("C"))},
       {"A|archived|0|NULL|" + kUncertain, "B|archived|0|NULL|user_request", "C|active|1|NULL|NULL"}},
      {"a key that already carries its chain is left as it is",
       {{"A", "superseded", 1}, {"B", "archived", 0}, {"C", "active", 1, "A"}},
       {superseding("A", refs("B"))},
       {"A|superseded|1|NULL|NULL", "B|archived|0|NULL|" + kUncertain, "C|active|1|A|NULL"}},
      {"proposals and activations alone are left to the archived-memory pass",
       {{"P", "archived", 0}, {"Q", "archived", 0, std::nullopt, std::nullopt, "k2"},
        {"R", "archived", 0, std::nullopt, std::nullopt, "k3"}, {"S", "active", 1}},
       {proposed("k"), promoted("S"), proposed("k2"), forgotten("k2"),
        {"remember_memory", "Proposed candidate memory [general]: 'k3'", kNoId, "failed"}},
       {"P|candidate|0|NULL|NULL", "Q|archived|0|NULL|" + kUncertain, "R|archived|0|NULL|" + kUncertain,
        "S|active|1|NULL|NULL"}},
      {"unreadable summaries and target lists are skipped",
       {{"A", "archived", 0}, {"B", "active", 1}},
       {{"promote_memory", "Promoted memory [general] to active (supersedes 'B')", refs("A")},
        superseding("A", "not json")},
       {"A|superseded|0|NULL|NULL", "B|active|1|A|NULL"}},
      {"failed events and other workspaces tell nothing about a key",
       {{"A", "archived", 0}, {"B", "active", 1}, {"X", "archived", 0, std::nullopt, std::nullopt, "k", "ws2"}},
       {{"promote_memory", "Promoted memory [general]: 'k' to active (supersedes 'A')", refs("B"), "failed"},
        {"promote_memory", "Promoted memory [general]: 'k' to active (supersedes 'A')", refs("B"), "succeeded", "ws2"},
        {"remember_memory", "Proposed candidate memory [general]: 'k'", kNoId, "succeeded", "ws2"}},
       {"A|archived|0|NULL|" + kUncertain, "B|active|1|NULL|NULL", "X|archived|0|NULL|" + kUncertain}},
  };
}

// Returns void because ASSERT_TRUE can only be used in such a function. Both workspaces are
// inserted for each case, so any seed may name ws2.
void seed(SqliteConnection& c, const RepairCase& repair_case) {
  exec(c, "INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
          "instruction_refs_json, created_at, last_seen_at) VALUES "
          "('ws1', 'one', '/w/one', 'none', '[]', '[]', '1', '1'), ('ws2', 'two', '/w/two', 'none', '[]', '[]', '1', '1')");
  // memory_seq is not given, so it follows the order of the list, and that order is what "later"
  // means to the repair.
  for (const MemorySeed& m : repair_case.memories) {
    ASSERT_TRUE(c.execute("INSERT INTO memories (memory_id, workspace_id, category, key, content, lifecycle_state, "
                          "is_active, supersedes_memory_id, archive_reason, created_at, updated_at) "
                          "VALUES (?1, ?2, 'general', ?3, 'c', ?4, ?5, ?6, ?7, '1', '1')",
                          {m.id, m.workspace, m.key, m.state, m.is_active, m.supersedes, m.archive_reason})
                    .has_value());
  }
  int n = 0;
  // The events share one timestamp, so only their insertion order can tell the repair which came
  // first.
  for (const EventSeed& e : repair_case.events) {
    ASSERT_TRUE(c.execute("INSERT INTO events (event_id, workspace_id, timestamp, kind, tool_name, status, "
                          "target_refs_json, summary) VALUES (?1, ?2, '1', 'discovery', ?3, ?4, ?5, ?6)",
                          {"evt_" + std::to_string(++n), e.workspace, e.tool, e.status, e.refs, e.summary})
                    .has_value());
  }
}

TEST(MemoryHistoryRepair, RepairsEachKeyOfTheFixtureTable) {
  TempDir dir;
  int index = 0;
  for (const RepairCase& repair_case : repair_cases()) {
    SCOPED_TRACE(repair_case.name);
    // A file per case keeps rows of one case out of the next. Version 14 already has the state,
    // supersedes and reason columns that the seeds fill.
    SqliteConnection c = open_at_version(dir.file("case" + std::to_string(++index) + ".db"), 14);
    seed(c, repair_case);
    auto repaired = repair_memory_history(c);
    // Ends the whole table on a repair that fails, whereas a mismatch in the rows below is
    // reported and the next case still runs.
    ASSERT_TRUE(repaired.has_value()) << repaired.error().display();
    EXPECT_EQ(query_rows(c, "SELECT memory_id, lifecycle_state, is_active, supersedes_memory_id, archive_reason "
                            "FROM memories ORDER BY memory_seq"),
              repair_case.expected);
  }
}

TEST(MemoryHistoryRepair, RunsAsStepEightOfAVersionSixFile) {
  TempDir dir;
  SqliteConnection c = open_at_version(dir.file("harness.db"), 6);
  // mem_a and mem_c both start with is_active 0 and nothing else to tell them apart. Only the
  // journal says that one was replaced and the other merely proposed. The doubled quotes become
  // the single ones that the summary parser looks for.
  exec(c, "INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
          "instruction_refs_json, created_at, last_seen_at) VALUES ('ws1', 'one', '/w/one', 'none', '[]', '[]', '1', '1');"
          "INSERT INTO memories (memory_id, workspace_id, category, key, content, is_active, created_at, updated_at) VALUES "
          "('mem_a', 'ws1', 'general', 'k', 'first', 0, '10', '10'),"
          "('mem_b', 'ws1', 'general', 'k', 'second', 1, '20', '20'),"
          "('mem_c', 'ws1', 'general', 'c', 'proposed', 0, '30', '30');"
          "INSERT INTO events (event_id, workspace_id, timestamp, kind, tool_name, status, target_refs_json, summary) VALUES "
          "('evt_1', 'ws1', '10', 'discovery', 'promote_memory', 'succeeded', '[\"general:k\",\"mem_a\"]', "
          "'Promoted memory [general]: ''k'' to active'),"
          "('evt_2', 'ws1', '20', 'discovery', 'promote_memory', 'succeeded', '[\"general:k\",\"mem_b\"]', "
          "'Promoted memory [general]: ''k'' to active (supersedes ''mem_a'')'),"
          "('evt_3', 'ws1', '30', 'discovery', 'remember_memory', 'succeeded', '[\"general:c\",\"mem_c\"]', "
          "'Proposed candidate memory [general]: ''c''')");
  // Runs the pending migrations instead of calling the repair, so the rows below have to hold once
  // the whole chain has finished.
  ASSERT_TRUE(run_migrations(c).has_value());
  EXPECT_EQ(query_rows(c, "SELECT memory_seq, memory_id, lifecycle_state, is_active, supersedes_memory_id, "
                          "archive_reason FROM memories ORDER BY memory_seq"),
            (std::vector<std::string>{"1|mem_a|superseded|0|NULL|NULL", "2|mem_b|active|1|mem_a|NULL",
                                      "3|mem_c|candidate|0|NULL|NULL"}));
}

}  // namespace
}  // namespace tessarune::test
