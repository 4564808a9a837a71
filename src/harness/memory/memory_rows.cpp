/*
 * Builds the SELECT text for memory queries and turns one result row into a MemoryRecord. The two
 * halves are tied by position: the reader addresses columns 0 to 18 by number, so a change to the
 * order of kMemoryColumns has to be made here as well. A column that does not read fails through
 * read_column, which is given the column's name; a value that reads but does not parse fails
 * through corrupt_memory, which names the memory.
 */
#include "harness/memory/memory_rows.h"

#include "harness/column_reads.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

Failure corrupt_memory(std::string_view what, std::string_view memory_id, std::string_view detail = {}) {
  return corrupt_row_failure("MEMORY_RECORD_CORRUPT", what, "memory", memory_id, detail);
}

// A REAL, or an INTEGER taken as a floating-point value.
DbResult<double> real_or_integer(const SqliteRow& row, int index) {
  // SQLite types each value rather than each column, so a confidence of 1 may arrive as an INTEGER
  // and becomes 1.0 here. Other storage classes, NULL included, are left to real() to accept or
  // refuse.
  if (row.storage_class(index) == StorageClass::integer) return static_cast<double>(TRY_DB(row.int64(index)));
  return row.real(index);
}

}  // namespace

// `rest` is pasted in as it stands, so it has to be SQL text; a value belongs in a bound
// parameter.
std::string select_memories_sql(std::string_view rest) {
  std::string sql = "SELECT ";
  sql.append(kMemoryColumns).append(" FROM memories ").append(rest);
  return sql;
}

Result<MemoryRecord> read_memory_row(const SqliteRow& row) {
  MemoryRecord memory;
  memory.memory_seq = TRY(read_column(row.int64(0), "memory_seq"));
  // Read ahead of the category, tags, provenance and lifecycle state because their corruption
  // failures quote this id.
  memory.memory_id = TRY(read_column(row.text(1), "memory_id"));
  memory.workspace_id = TRY(read_column(row.text(2), "workspace_id"));
  memory.task_id = TRY(read_column(row.optional_text(3), "task_id"));
  memory.checkpoint_id = TRY(read_column(row.optional_text(4), "checkpoint_id"));

  const std::string category = TRY(read_column(row.text(5), "category"));
  const std::optional<MemoryCategory> parsed_category = parse_memory_category(category);
  // An unknown category fails the row instead of falling back to a default, so a record carries a
  // category the parser knows.
  if (!parsed_category) return corrupt_memory("Invalid category '" + category + "'", memory.memory_id);
  memory.category = *parsed_category;

  memory.key = TRY(read_column(row.text(6), "key"));
  memory.content = TRY(read_column(row.text(7), "content"));

  const std::string tags_json = TRY(read_column(row.text(8), "tags_json"));
  Result<std::vector<std::string>> tags = read_json_text<std::vector<std::string>>(tags_json);
  if (!tags) return corrupt_memory("Malformed tags JSON", memory.memory_id, tags.error());
  memory.tags = std::move(*tags);

  memory.source_event_seq = TRY(read_column(row.optional_int64(9), "source_event_seq"));
  memory.confidence = TRY(read_column(real_or_integer(row, 10), "confidence"));

  const std::string provenance_json = TRY(read_column(row.text(11), "provenance_json"));
  Result<MemoryProvenance> provenance = deserialize_memory_provenance(provenance_json);
  if (!provenance) return corrupt_memory("Malformed provenance JSON", memory.memory_id, provenance.error());
  memory.provenance = std::move(*provenance);

  const std::string state = TRY(read_column(row.text(12), "lifecycle_state"));
  const std::optional<MemoryLifecycleState> parsed_state = parse_memory_lifecycle_state(state);
  if (!parsed_state) return corrupt_memory("Invalid lifecycle_state '" + state + "'", memory.memory_id);
  memory.lifecycle_state = *parsed_state;

  memory.supersedes_memory_id = TRY(read_column(row.optional_text(13), "supersedes_memory_id"));
  memory.is_active = TRY(read_column(row.int64(14), "is_active")) == 1;
  memory.created_at = TRY(read_column(row.text(15), "created_at"));
  memory.updated_at = TRY(read_column(row.text(16), "updated_at"));
  memory.archived_at = TRY(read_column(row.optional_text(17), "archived_at"));
  memory.archive_reason = TRY(read_column(row.optional_text(18), "archive_reason"));
  return memory;
}

}  // namespace tessarune
