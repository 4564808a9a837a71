#pragma once
// Brings the database behind one connection to the current schema. Every step runs
// in its own transaction, is recorded in schema_meta and is applied at most once
// per file; only the steps above the largest recorded version run.

#include <cstdint>

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"

namespace tessarune {

inline constexpr std::int64_t kCurrentSchemaVersion = 14;

// The preamble (WAL journal, foreign keys on, schema_meta), then every step up to
// the current version. A file at the current version or above is left as it is.
DbResult<void> run_migrations(SqliteConnection& connection);

// The same, stopping after step `target_version` (the current version at most).
DbResult<void> run_migrations_up_to(SqliteConnection& connection, std::int64_t target_version);

// The work of step `version` alone, without its transaction or its schema_meta row.
DbResult<void> apply_migration_step(SqliteConnection& connection, std::int64_t version);

}  // namespace tessarune
