#pragma once
// Registered workspaces written straight into a harness database, for tests of the
// code that lists and resolves them.

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "harness/sqlite_connection.h"

namespace tessarune::testing {

struct WorkspaceRow {
  std::string workspace_id;
  std::string name;
  std::string canonical_root;
  std::string last_seen_at = "1700000000";
  std::string stack_tags_json = "[]";
};

// An existing database file, opened for writing.
inline SqliteConnection open_database_file(const std::filesystem::path& path) {
  auto connection = SqliteConnection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!connection) throw std::runtime_error(connection.error().display());
  (void)connection->set_busy_timeout(2000);
  return std::move(*connection);
}

inline void insert_workspace_row(SqliteConnection& connection, const WorkspaceRow& row) {
  auto inserted = connection.execute(
      "INSERT INTO workspaces (workspace_id, name, canonical_root, repo_kind, stack_tags_json, "
      "instruction_refs_json, created_at, last_seen_at, schema_version) "
      "VALUES (?1, ?2, ?3, 'none', ?4, '[]', '1700000000', ?5, 1)",
      {row.workspace_id, row.name, row.canonical_root, row.stack_tags_json, row.last_seen_at});
  if (!inserted) throw std::runtime_error(inserted.error().display());
}

// A task row with the given status and empty texts, for journal tests that need a task.
inline void insert_task_row(SqliteConnection& connection, const std::string& task_id, const std::string& workspace_id,
                            const std::string& status = "paused", const std::string& created_at = "1700000000") {
  auto inserted = connection.execute(
      "INSERT INTO tasks (task_id, workspace_id, title, objective, status, baseline_git_state_json, "
      "started_by_json, created_at, updated_at) VALUES (?1, ?2, 'title', '', ?3, "
      "'{\"is_repo\":false,\"branch\":null,\"head\":null,\"status\":{\"state\":\"clean\"},"
      "\"changed_files\":[],\"changed_file_count\":0,\"changed_files_truncated\":false}', "
      "'{\"authenticated_account\":null,\"client_label\":null}', ?4, ?4)",
      {task_id, workspace_id, status, created_at});
  if (!inserted) throw std::runtime_error(inserted.error().display());
}

}  // namespace tessarune::testing
