#pragma once
// The memory tools' journal read back: which memory of which key was promoted,
// which one it replaced, and when a key was forgotten.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"

namespace tessarune {

enum class MemoryHistoryKind {
  supersedes,  // a promotion that replaced `superseded_memory_id`
  activation,  // a promotion (or a direct store) with nothing replaced
  forget,      // the key's memory was archived
};

struct MemoryHistoryEntry {
  std::string workspace_id;
  std::string category;
  std::string key;
  std::optional<std::string> memory_id;  // never set for forget entries
  MemoryHistoryKind kind = MemoryHistoryKind::activation;
  std::string superseded_memory_id;  // supersedes entries only
  std::int64_t event_seq = 0;
};

// (category, key) of a memory tool summary such as "Promoted memory [general]: 'k' to active".
std::optional<std::pair<std::string, std::string>> parse_memory_summary(std::string_view summary);

// The second element of a JSON array of strings; nothing for any other text.
std::optional<std::string> memory_id_from_target_refs(std::string_view target_refs_json);

// One journal row reduced to a history entry, or nothing when it tells no history.
std::optional<MemoryHistoryEntry> memory_history_entry(std::int64_t event_seq, std::string workspace_id,
                                                       std::string_view tool_name, std::string_view summary,
                                                       std::string_view target_refs_json);

// The succeeded events of the memory tools, read once.
struct MemoryJournal {
  // The events that tell history, in journal order.
  std::vector<MemoryHistoryEntry> entries;
  // (workspace id, summary) of every remember_memory and forget_memory event.
  std::set<std::pair<std::string, std::string>> remember_summaries;
  std::set<std::pair<std::string, std::string>> forget_summaries;

  // Whether a remember_memory (forget_memory) event of the workspace has exactly this summary.
  bool has_remember_event(const std::string& workspace_id, const std::string& summary) const {
    return remember_summaries.contains({workspace_id, summary});
  }
  bool has_forget_event(const std::string& workspace_id, const std::string& summary) const {
    return forget_summaries.contains({workspace_id, summary});
  }
};

// Reads every succeeded memory tool event. Rows that cannot be read are skipped; a
// failing query fails the call.
DbResult<MemoryJournal> read_memory_journal(SqliteConnection& connection);

}  // namespace tessarune
