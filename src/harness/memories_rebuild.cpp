// Step 7: memories rebuilt in their final form. Memories of the first form get
// "active" or "archived" from is_active and a sequence number in creation order;
// the history repair of the next step restores what this cannot know.

#include <algorithm>

#include "harness/migration_queries.h"
#include "harness/migration_steps.h"
#include "harness/schema_batches.h"

namespace tessarune {
namespace {

constexpr std::string_view kCopyFirstForm = R"sql(
INSERT INTO memories_v7_new (
  memory_id, workspace_id, task_id, checkpoint_id, category, key, content, tags_json,
  source_event_seq, confidence, provenance_json, lifecycle_state, supersedes_memory_id,
  is_active, created_at, updated_at, archived_at, archive_reason)
SELECT
  memory_id, workspace_id, task_id, checkpoint_id, category, key, content, tags_json,
  source_event_seq, confidence, provenance_json,
  CASE WHEN is_active = 1 THEN 'active' ELSE 'archived' END, NULL,
  is_active, created_at, updated_at, archived_at, archive_reason
FROM memories
ORDER BY created_at ASC
)sql";

constexpr std::string_view kCopyFinalForm = R"sql(
INSERT INTO memories_v7_new (
  memory_seq, memory_id, workspace_id, task_id, checkpoint_id, category, key, content,
  tags_json, source_event_seq, confidence, provenance_json, lifecycle_state,
  supersedes_memory_id, is_active, created_at, updated_at, archived_at, archive_reason)
SELECT
  memory_seq, memory_id, workspace_id, task_id, checkpoint_id, category, key, content,
  tags_json, source_event_seq, confidence, provenance_json, lifecycle_state,
  supersedes_memory_id, is_active, created_at, updated_at, archived_at, archive_reason
FROM memories
ORDER BY memory_seq ASC
)sql";

}  // namespace

DbResult<void> rebuild_memories_table(SqliteConnection& connection) {
  auto names = TRY_DB(table_column_names(connection, "memories", UnreadableRows::skip));
  const bool has_lifecycle = std::find(names.begin(), names.end(), "lifecycle_state") != names.end();
  TRY_DB_STATUS(connection.execute_batch(schema_sql::kStep7MemoriesNewTable));
  TRY_DB_STATUS(connection.execute(has_lifecycle ? kCopyFinalForm : kCopyFirstForm));
  return connection.execute_batch(schema_sql::kStep7MemoriesSwap);
}

}  // namespace tessarune
