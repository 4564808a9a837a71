#pragma once
// The migration steps that do more than run one fixed batch. Each runs inside its
// step's transaction (see migrations.h).

#include <string_view>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"

namespace tessarune {

// Steps 2 and 3: the repository fingerprint columns of workspaces, when missing.
DbResult<void> add_repo_fingerprint_column(SqliteConnection& connection);
DbResult<void> add_repo_fingerprint_version_column(SqliteConnection& connection);

// Step 7: memories rebuilt with a sequence key, a life-cycle state and supersede links.
DbResult<void> rebuild_memories_table(SqliteConnection& connection);

// The built-in default retention policy as compact JSON text (262 bytes); runs of
// policy "default" record it as their effective policy.
inline constexpr std::string_view kDefaultRetentionPolicyJson =
    "{\"candidate_memory_ttl_days\":30,\"superseded_memory_ttl_days\":90,\"archived_memory_ttl_days\":180,"
    "\"completed_task_ttl_days\":90,\"abandoned_task_ttl_days\":30,\"checkpoint_ttl_days\":90,"
    "\"event_ttl_days\":180,\"protect_referenced_evidence\":true,\"hard_delete_enabled\":false}";

// Step 10: the effective policy of every retention run, after an audit of the
// policies that runs name.
DbResult<void> backfill_effective_retention_policy(SqliteConnection& connection);

// Step 12: operations, request keys and events.operation_id.
DbResult<void> add_operations_tables(SqliteConnection& connection);

// Step 14: columns that files written by earlier programs may lack.
DbResult<void> add_legacy_missing_columns(SqliteConnection& connection);

}  // namespace tessarune
