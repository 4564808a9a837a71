#pragma once
// The rows of the memories table: the nineteen columns every memory query selects,
// in the order read_memory_row reads them, and that one mapping from a row to a
// MemoryRecord. The mapping reads, never writes, and checks only what it needs to
// build a record: one row that does not read fails the whole list, recall or search
// that meets it.

#include <string>
#include <string_view>

#include "harness/sqlite_row.h"
#include "records/memory_records.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kMemoryColumns =
    "memory_seq, memory_id, workspace_id, task_id, checkpoint_id, category, key, content, tags_json, "
    "source_event_seq, confidence, provenance_json, lifecycle_state, supersedes_memory_id, is_active, created_at, "
    "updated_at, archived_at, archive_reason";

// "SELECT <the memory columns> FROM memories <rest>".
std::string select_memories_sql(std::string_view rest);

// Reads the columns strictly in order and stops at the first failure:
// "DB_ERROR: Failed to read <column>: ..." for a NULL in a required column, another
// storage class or text that is not UTF-8 (confidence also takes an integer);
// "MEMORY_RECORD_CORRUPT: Invalid category '<text>' in memory '<id>'",
// "MEMORY_RECORD_CORRUPT: Malformed tags JSON in memory '<id>': <reader error>",
// "MEMORY_RECORD_CORRUPT: Malformed provenance JSON in memory '<id>': <reader error>",
// "MEMORY_RECORD_CORRUPT: Invalid lifecycle_state '<text>' in memory '<id>'".
// is_active is true exactly for the stored integer 1.
Result<MemoryRecord> read_memory_row(const SqliteRow& row);

}  // namespace tessarune
