/*
 * Recovers memory history from the events table by taking apart the summary sentences the memory
 * tools wrote. read_memory_journal walks the succeeded events in event_seq order, files the raw
 * summaries of remember and forget events in sets, and passes each row to memory_history_entry.
 * That function gets category and key from parse_memory_summary, the memory id from the target
 * refs, and the kind from the summary and tool name. The summary wording is therefore a format
 * this code depends on.
 */
#include "harness/memory_history.h"

#include "records/json/record_reader.h"

namespace tessarune {

std::optional<std::pair<std::string, std::string>> parse_memory_summary(std::string_view summary) {
  const std::size_t open = summary.find('[');
  const std::size_t close = summary.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  // For "Promoted memory [general]: 'k' to active" the brackets are at 16 and 24, so seven
  // characters from 17 give "general".
  std::string category(summary.substr(open + 1, close - open - 1));

  const std::size_t marker = summary.find(": '", close);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::size_t key_start = marker + 3;

  // The longer endings are tried before the bare quote so that an apostrophe inside the key does
  // not end it: 'it's' to active gives it's.
  std::size_t key_end = summary.find("' (supersedes", key_start);
  if (key_end == std::string_view::npos) key_end = summary.find("' to active", key_start);
  if (key_end == std::string_view::npos) key_end = summary.find('\'', key_start);
  if (key_end == std::string_view::npos) return std::nullopt;
  return std::pair(std::move(category), std::string(summary.substr(key_start, key_end - key_start)));
}

std::optional<std::string> memory_id_from_target_refs(std::string_view target_refs_json) {
  auto refs = read_json_text<std::vector<std::string>>(target_refs_json);
  if (!refs || refs->size() < 2) return std::nullopt;
  return std::move((*refs)[1]);
}

std::optional<MemoryHistoryEntry> memory_history_entry(std::int64_t event_seq, std::string workspace_id,
                                                       std::string_view tool_name, std::string_view summary,
                                                       std::string_view target_refs_json) {
  auto category_and_key = parse_memory_summary(summary);
  if (!category_and_key) return std::nullopt;

  MemoryHistoryEntry entry;
  entry.workspace_id = std::move(workspace_id);
  entry.category = std::move(category_and_key->first);
  entry.key = std::move(category_and_key->second);
  entry.memory_id = memory_id_from_target_refs(target_refs_json);
  entry.event_seq = event_seq;

  constexpr std::string_view kSupersedes = "(supersedes '";
  // Tested before the tool name, so a summary that names a replaced memory is a supersedes entry
  // whichever tool wrote it.
  if (const std::size_t at = summary.find(kSupersedes); at != std::string_view::npos) {
    const std::size_t start = at + kSupersedes.size();
    const std::size_t end = summary.find("')", start);
    if (end == std::string_view::npos) return std::nullopt;
    entry.kind = MemoryHistoryKind::supersedes;
    entry.superseded_memory_id = std::string(summary.substr(start, end - start));
  } else if (tool_name == "forget_memory") {
    entry.kind = MemoryHistoryKind::forget;
    // Drops the id taken from the target refs above, which was filled in before the kind was
    // known.
    entry.memory_id.reset();
  } else if (tool_name == "promote_memory" ||
             (tool_name == "remember_memory" && summary.starts_with("Stored memory"))) {
    entry.kind = MemoryHistoryKind::activation;
  } else {
    return std::nullopt;  // a proposal tells no history
  }
  return entry;
}

DbResult<MemoryJournal> read_memory_journal(SqliteConnection& connection) {
  SqliteStatement statement = TRY_DB(connection.prepare(
      "SELECT event_seq, workspace_id, tool_name, summary, target_refs_json FROM events "
      "WHERE tool_name IN ('promote_memory', 'remember_memory', 'forget_memory') AND status = 'succeeded' "
      "ORDER BY event_seq ASC"));
  MemoryJournal journal;
  while (TRY_DB(statement.step())) {
    const SqliteRow row = statement.row();
    auto workspace_id = row.text(1);
    auto tool_name = row.text(2);
    auto summary = row.text(3);
    if (!workspace_id || !tool_name || !summary) continue;
    // Filed before the entry is built, so a proposal, which yields no entry, can still be found by
    // has_remember_event. The workspace id is copied here because the entry below takes it over.
    if (*tool_name == "remember_memory") journal.remember_summaries.emplace(*workspace_id, *summary);
    if (*tool_name == "forget_memory") journal.forget_summaries.emplace(*workspace_id, *summary);

    auto event_seq = row.int64(0);
    auto target_refs = row.text(4);
    if (!event_seq || !target_refs) continue;
    if (auto entry = memory_history_entry(*event_seq, std::move(*workspace_id), *tool_name, *summary, *target_refs)) {
      journal.entries.push_back(std::move(*entry));
    }
  }
  return journal;
}

}  // namespace tessarune
