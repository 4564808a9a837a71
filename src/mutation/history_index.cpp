/*
 * Turns the list of change records into indented JSON and back, for one index file in the history
 * folder. A save builds the whole text in memory, writes it to a temporary file and swaps that in
 * by a rename; a load gives either the whole list or an empty one. The state shared between calls
 * is an atomic count of finished saves. Neither direction takes a lock, so a caller that loads,
 * changes and saves must hold one around all three.
 */
#include "mutation/history_index.h"

#include <atomic>

#include "mutation/change_history_files.h"
#include "platform/atomic_file.h"
#include "platform/private_files.h"
#include "platform/regular_file.h"
#include "platform/uuid.h"
#include "records/record_text.h"

namespace tessarune {
namespace {

constexpr std::string_view kIndexWriteFailed = "ROLLBACK_SNAPSHOT_FAILED";

std::atomic<std::uint64_t> index_saves{0};

std::string_view step_message(AtomicWriteStep step) {
  switch (step) {
    case AtomicWriteStep::create_temp: return "Failed to create temp index file: ";
    case AtomicWriteStep::write_temp: return "Failed to write temp index file: ";
    case AtomicWriteStep::sync_temp: return "Failed to sync temp index file: ";
    case AtomicWriteStep::before_rename:
    case AtomicWriteStep::rename: return "Failed to atomic rename index file: ";
  }
  return "Failed to write index file: ";
}

Result<void> write_history_index(const std::filesystem::path& history_dir, const std::vector<ChangeRecord>& records) {
  JsonTextWriter w(JsonLayout::indented);
  TRY_STATUS(write_record_list(w, records, write_change_record));
  auto suffix = random_uuid_v4_hex();
  if (!suffix) return fail(kIndexWriteFailed, "Failed to create temp index file: " + suffix.error());
  // The random part keeps two saves from sharing a temporary file, and the history folder is used
  // because a rename cannot cross file systems.
  std::filesystem::path temp = history_dir / (".index." + *suffix + ".tmp");
  auto written = write_file_atomically(history_dir / kHistoryIndexFileName, temp, w.text(), TempOnFailure::keep,
                                       kPrivateFileMode);
  if (!written) return fail(kIndexWriteFailed, std::string(step_message(written.error().step)) + written.error().reason);
  return {};
}

}  // namespace

std::vector<ChangeRecord> load_history_index(const std::filesystem::path& history_dir) {
  auto text = read_regular_file(history_dir / kHistoryIndexFileName, LinkPolicy::refuse);
  // Callers cannot tell an unreadable index from an empty one: both give an empty list.
  if (!text) return {};
  auto records = read_change_record_list(*text);
  if (!records) return {};
  return std::move(*records);
}

Result<void> save_history_index(const std::filesystem::path& history_dir, const std::vector<ChangeRecord>& records) {
  // The write must end before the count moves; counted earlier, a load could see the new count and
  // still read the old index.
  Result<void> saved = write_history_index(history_dir, records);
  // Counted whatever the outcome: a failed rename may still have replaced the file.
  index_saves.fetch_add(1);
  return saved;
}

std::uint64_t history_index_saves() { return index_saves.load(); }

}  // namespace tessarune
