#pragma once
// The change-history index "index.json": the newest change records, newest first,
// written indented and replaced only by a rename, so a reader always sees a whole
// index.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "records/change_record.h"
#include "records/result.h"

namespace tessarune {

// The records of "index.json" in stored order. A missing or unreadable file, text
// that is no JSON array, or any element that is no valid record gives an empty list.
std::vector<ChangeRecord> load_history_index(const std::filesystem::path& history_dir);

// Writes the list as the new "index.json" ("[]" when empty) through a temporary file
// ".index.<32 hex digits>.tmp" in the folder, flushed and then renamed. Fails with
// a "ROLLBACK_SNAPSHOT_FAILED: " text naming the step; the old index is then intact.
Result<void> save_history_index(const std::filesystem::path& history_dir, const std::vector<ChangeRecord>& records);

// How many calls of save_history_index have finished in this process (whatever their
// outcome): a load that began after the count last moved reads the index as it is.
std::uint64_t history_index_saves();

}  // namespace tessarune
