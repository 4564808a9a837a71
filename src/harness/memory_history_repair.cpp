/*
 * Rebuilds the supersede chains of the memories table from the journal, then settles archived
 * memories that have neither time nor reason. Journal entries are grouped by workspace, category
 * and key; for each key the entries are split into runs of replacements, and the runs are applied
 * to an in-memory copy of the key's rows before anything is written. A key whose chain cannot be
 * rebuilt is marked uncertain instead. The second pass must follow the first, since its query
 * selects on the states and reasons the first pass changes.
 */
#include "harness/memory_history_repair.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "harness/memory_history.h"

namespace tessarune {
namespace {

// One memory of a key as stored, in memory_seq order.
struct KeyRow {
  std::int64_t memory_seq = 0;
  std::string memory_id;
  std::string lifecycle_state;
  std::optional<std::string> supersedes_memory_id;
  // Kept as the stored integer, so a row the journal does not touch is written back with the value
  // it had.
  std::int64_t is_active = 0;
  std::optional<std::string> archive_reason;
};

// The three columns write_chains stores, held apart from KeyRow so that the stored rows stay
// unchanged while successors are being chosen.
struct RowState {
  std::string lifecycle_state;
  std::optional<std::string> supersedes_memory_id;
  std::int64_t is_active = 0;
};

// A promotion that replaced `superseded`, by `successor` when the journal names it.
struct SupersedeLink {
  std::string superseded;
  // Empty when the event's target refs gave no memory id; choose_successor then has to infer it
  // from the rows.
  std::optional<std::string> successor;
};

// Consecutive supersede links of one key.
struct SupersedeRun {
  std::vector<SupersedeLink> links;
  bool forgotten = false;  // closed by a forget
  // Can also be set on a run that an activation closed, when no later run exists.
  bool current = false;    // the key's present chain
};

using GroupKey = std::tuple<std::string, std::string, std::string>;  // workspace, category, key

DbResult<std::vector<KeyRow>> load_key_rows(SqliteConnection& connection, const GroupKey& group) {
  SqliteStatement statement = TRY_DB(connection.prepare(
      "SELECT memory_seq, memory_id, lifecycle_state, supersedes_memory_id, is_active, archive_reason "
      "FROM memories WHERE workspace_id = ?1 AND category = ?2 AND key = ?3 ORDER BY memory_seq ASC"));
  TRY_DB_STATUS(statement.bind({std::get<0>(group), std::get<1>(group), std::get<2>(group)}));
  std::vector<KeyRow> rows;
  while (TRY_DB(statement.step())) {
    const SqliteRow row = statement.row();
    auto memory_seq = row.int64(0);
    auto memory_id = row.text(1);
    auto lifecycle_state = row.text(2);
    auto supersedes = row.optional_text(3);
    auto is_active = row.int64(4);
    auto archive_reason = row.optional_text(5);
    // These tests ask whether the column could be read, not whether it holds a value: a NULL
    // supersedes_memory_id or archive_reason keeps its row. A row left out here counts as missing
    // later, which makes the key uncertain if the journal says it was replaced.
    if (!memory_seq || !memory_id || !lifecycle_state || !supersedes || !is_active || !archive_reason) continue;
    rows.push_back(KeyRow{*memory_seq, std::move(*memory_id), std::move(*lifecycle_state), std::move(*supersedes),
                          *is_active, std::move(*archive_reason)});
  }
  return rows;
}

// The pointer refers into `rows`, so it holds as long as that vector is neither changed nor
// destroyed.
const KeyRow* find_row(const std::vector<KeyRow>& rows, std::string_view memory_id) {
  for (const KeyRow& row : rows) {
    if (row.memory_id == memory_id) return &row;
  }
  return nullptr;
}

// Every replaced memory is already "superseded" and named by some successor.
bool chain_is_consistent(const std::vector<const MemoryHistoryEntry*>& entries, const std::vector<KeyRow>& rows) {
  for (const MemoryHistoryEntry* entry : entries) {
    if (entry->kind != MemoryHistoryKind::supersedes) continue;
    const KeyRow* superseded = find_row(rows, entry->superseded_memory_id);
    if (superseded == nullptr || superseded->lifecycle_state != "superseded") return false;
    const bool named = std::any_of(rows.begin(), rows.end(), [&](const KeyRow& row) {
      // A row with no supersedes_memory_id compares unequal to every id, so an absent link does
      // not count as a name.
      return row.supersedes_memory_id == entry->superseded_memory_id;
    });
    if (!named) return false;
  }
  return true;
}

// Splits one key's entries, which must be in journal order, at each activation and forget.
// Replacing A, replacing B, a forget and then replacing C gives two runs: A and B, forgotten, and
// C, current.
std::vector<SupersedeRun> build_runs(const std::vector<const MemoryHistoryEntry*>& entries) {
  std::vector<SupersedeRun> runs;
  SupersedeRun open;
  auto close = [&](bool forgotten, bool current) {
    // An activation or forget with no replacement before it leaves no empty run behind.
    if (open.links.empty()) return;
    open.forgotten = forgotten;
    open.current = current;
    runs.push_back(std::move(open));
    open = SupersedeRun{};
  };
  for (const MemoryHistoryEntry* entry : entries) {
    switch (entry->kind) {
      case MemoryHistoryKind::supersedes:
        open.links.push_back(SupersedeLink{entry->superseded_memory_id, entry->memory_id});
        break;
      case MemoryHistoryKind::activation: close(false, false); break;
      case MemoryHistoryKind::forget: close(true, false); break;
    }
  }
  // Links still open after the last entry belong to the chain in force now.
  close(false, true);
  // Covers a last run that an activation closed, which the call above cannot reach because nothing
  // was open. A run ended by a forget stays as it is, since its chain is over.
  if (!runs.empty() && !runs.back().forgotten) runs.back().current = true;
  return runs;
}

// The one row that matches, or nothing when none or several do.
template <class Matches>
const KeyRow* only_row(const std::vector<KeyRow>& rows, Matches matches) {
  const KeyRow* found = nullptr;
  for (const KeyRow& row : rows) {
    if (!matches(row)) continue;
    // A second match makes the answer ambiguous, and a wrong link is worse than none.
    if (found != nullptr) return nullptr;
    found = &row;
  }
  return found;
}

// The memory that replaced link `index` of `run`, if it can be told.
std::optional<std::string> choose_successor(const SupersedeRun& run, std::size_t index, std::int64_t superseded_seq,
                                            std::optional<std::int64_t> next_run_start,
                                            const std::vector<KeyRow>& rows) {
  const SupersedeLink& link = run.links[index];
  // The id is returned without looking for its row; reconstruct_chains ignores one that is not
  // among the key's memories.
  if (link.successor) return link.successor;
  // Within a run, the memory replaced next is the one that took over now: with links A then B and
  // no named successors, B replaced A.
  if (index + 1 < run.links.size()) {
    const std::string& next = run.links[index + 1].superseded;
    if (find_row(rows, next) != nullptr) return next;
    return std::nullopt;
  }
  if (run.current) {
    // The key's one active memory, when it came after the replaced one.
    const KeyRow* active = only_row(rows, [](const KeyRow& row) { return row.is_active == 1; });
    if (active != nullptr && active->memory_seq > superseded_seq) return active->memory_id;
    return std::nullopt;
  }
  if (run.forgotten) {
    // The one inactive memory between the replaced one and the next run.
    const KeyRow* inactive = only_row(rows, [&](const KeyRow& row) {
      // With the replaced memory at sequence 3 and the next run starting at 7, inactive rows 5 and
      // 8 give row 5, while 5 and 6 give nothing. Without a later run there is no upper bound.
      return row.is_active == 0 && row.memory_seq > superseded_seq &&
             (!next_run_start || row.memory_seq < *next_run_start);
    });
    if (inactive != nullptr) return inactive->memory_id;
  }
  // Reached by an earlier run that an activation closed, and by a forgotten run with no single
  // candidate; the replaced memory is still marked, just without a successor.
  return std::nullopt;
}

// The repaired state of every memory of the key, or nothing when a replaced
// memory named by the journal has no row (the history is uncertain).
std::optional<std::unordered_map<std::string, RowState>> reconstruct_chains(const std::vector<SupersedeRun>& runs,
                                                                            const std::vector<KeyRow>& rows) {
  std::unordered_map<std::string, RowState> state;
  for (const KeyRow& row : rows) {
    // Starting from the stored values lets memories the journal does not mention pass through
    // unchanged.
    state[row.memory_id] = RowState{row.lifecycle_state, row.supersedes_memory_id, row.is_active};
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Where the next runs begin: the earliest memory they replace.
    std::optional<std::int64_t> next_run_start;
    // Looks through all later runs and takes the smallest sequence, because the order of links
    // need not be the order of rows.
    for (std::size_t later = i + 1; later < runs.size(); ++later) {
      for (const SupersedeLink& link : runs[later].links) {
        if (const KeyRow* row = find_row(rows, link.superseded)) {
          if (!next_run_start || row->memory_seq < *next_run_start) next_run_start = row->memory_seq;
        }
      }
    }
    for (std::size_t j = 0; j < runs[i].links.size(); ++j) {
      const std::string& superseded = runs[i].links[j].superseded;
      const KeyRow* row = find_row(rows, superseded);
      // Gives up on the whole key, including links already worked out. Nothing has been written at
      // this point, so no half-repaired chain reaches the table.
      if (row == nullptr) return std::nullopt;
      RowState& replaced = state[superseded];
      replaced.lifecycle_state = "superseded";
      replaced.is_active = 0;
      if (auto successor = choose_successor(runs[i], j, row->memory_seq, next_run_start, rows)) {
        // The link is stored on the successor and points back to the memory it replaced. Using
        // find rather than operator[] keeps an id from outside this key from adding a state with
        // no row.
        if (auto it = state.find(*successor); it != state.end()) it->second.supersedes_memory_id = superseded;
      }
    }
  }
  return state;
}

DbResult<void> write_chains(SqliteConnection& connection, const std::string& workspace_id,
                            const std::vector<KeyRow>& rows, const std::unordered_map<std::string, RowState>& state) {
  for (const KeyRow& row : rows) {
    // at() relies on `state` having been built from these same rows, so each one has an entry.
    const RowState& repaired = state.at(row.memory_id);
    TRY_DB_STATUS(connection.execute(
        "UPDATE memories SET lifecycle_state = ?1, supersedes_memory_id = ?2, is_active = ?3 "
        "WHERE workspace_id = ?4 AND memory_id = ?5",
        {repaired.lifecycle_state, repaired.supersedes_memory_id, repaired.is_active, workspace_id, row.memory_id}));
  }
  return {};
}

DbResult<void> mark_key_uncertain(SqliteConnection& connection, const std::vector<KeyRow>& rows) {
  for (const KeyRow& row : rows) {
    // Leaves active memories and any reason already recorded alone. The other rows become archived
    // whatever state they had, and the reason set here also keeps them out of the second pass,
    // which looks for a missing reason.
    if (row.is_active != 0 || row.archive_reason) continue;
    TRY_DB_STATUS(connection.execute(
        "UPDATE memories SET lifecycle_state = 'archived', archive_reason = 'MEMORY_MIGRATION_HISTORY_UNCERTAIN' "
        "WHERE memory_id = ?1",
        {row.memory_id}));
  }
  return {};
}

// Phase A for one key.
DbResult<void> repair_supersede_chains(SqliteConnection& connection, const GroupKey& group,
                                       const std::vector<const MemoryHistoryEntry*>& entries) {
  const std::vector<KeyRow> rows = TRY_DB(load_key_rows(connection, group));
  const bool has_supersedes = std::any_of(entries.begin(), entries.end(), [](const MemoryHistoryEntry* entry) {
    return entry->kind == MemoryHistoryKind::supersedes;
  });
  // A key without replacements, or whose chain already agrees with the journal, is left unwritten.
  if (!has_supersedes || chain_is_consistent(entries, rows)) return {};
  if (auto state = reconstruct_chains(build_runs(entries), rows)) {
    return write_chains(connection, std::get<0>(group), rows, *state);
  }
  return mark_key_uncertain(connection, rows);
}

// The id addresses the update; the other three fields are what the journal lookup needs.
struct ArchivedMemory {
  std::string memory_id;
  std::string workspace_id;
  std::string category;
  std::string key;
};

// Collects the rows before any update runs, because the updates change the very columns this query
// filters on.
DbResult<std::vector<ArchivedMemory>> load_archived_without_time(SqliteConnection& connection) {
  SqliteStatement statement = TRY_DB(connection.prepare(
      "SELECT memory_id, workspace_id, category, key FROM memories "
      "WHERE lifecycle_state = 'archived' AND archived_at IS NULL AND archive_reason IS NULL"));
  std::vector<ArchivedMemory> memories;
  while (TRY_DB(statement.step())) {
    const SqliteRow row = statement.row();
    auto memory_id = row.text(0);
    auto workspace_id = row.text(1);
    auto category = row.text(2);
    auto key = row.text(3);
    if (!memory_id || !workspace_id || !category || !key) continue;
    memories.push_back(ArchivedMemory{std::move(*memory_id), std::move(*workspace_id), std::move(*category),
                                      std::move(*key)});
  }
  return memories;
}

// Phase B: an archived memory without archive time was a candidate when its
// proposal is in the journal and its key was never forgotten; otherwise its
// history is uncertain. The journal read of phase A answers both questions, so
// the pass costs no scan of the journal per memory.
DbResult<void> reclassify_archived_memories(SqliteConnection& connection, const MemoryJournal& journal) {
  const std::vector<ArchivedMemory> memories = TRY_DB(load_archived_without_time(connection));
  for (const ArchivedMemory& memory : memories) {
    // Must match the tools' summaries character for character, since the journal lookup is exact:
    // category general and key k give "Proposed candidate memory [general]: 'k'".
    const std::string label = "[" + memory.category + "]: '" + memory.key + "'";
    const bool proposed = journal.has_remember_event(memory.workspace_id, "Proposed candidate memory " + label);
    const bool forgotten = journal.has_forget_event(memory.workspace_id, "Archived memory " + label);
    // A forget outweighs the proposal, as the memory may then have been archived on purpose.
    if (proposed && !forgotten) {
      TRY_DB_STATUS(connection.execute(
          "UPDATE memories SET lifecycle_state = 'candidate', is_active = 0 WHERE memory_id = ?1",
          {memory.memory_id}));
    } else {
      TRY_DB_STATUS(connection.execute(
          "UPDATE memories SET archive_reason = 'MEMORY_MIGRATION_HISTORY_UNCERTAIN' "
          "WHERE memory_id = ?1 AND archive_reason IS NULL",
          {memory.memory_id}));
    }
  }
  return {};
}

}  // namespace

DbResult<void> repair_memory_history(SqliteConnection& connection) {
  const MemoryJournal journal = TRY_DB(read_memory_journal(connection));
  std::map<GroupKey, std::vector<const MemoryHistoryEntry*>> groups;
  for (const MemoryHistoryEntry& entry : journal.entries) {
    // The pointers refer into `journal`, which is const and outlives the map. Appending in journal
    // order keeps each group in event order, which build_runs needs.
    groups[GroupKey(entry.workspace_id, entry.category, entry.key)].push_back(&entry);
  }
  for (const auto& [group, entries] : groups) {
    TRY_DB_STATUS(repair_supersede_chains(connection, group, entries));
  }
  return reclassify_archived_memories(connection, journal);
}

}  // namespace tessarune
