#pragma once
// Which registered workspace (and which of its tasks) a request or a path
// concerns. Storage trouble never fails a resolution: it is reported by the
// context's storage_unavailable flag, and each caller decides what that means.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"
#include "records/result.h"
#include "records/task_records.h"
#include "records/workspace_records.h"

namespace tessarune {

struct RequestWorkspaceContext {
  std::optional<std::string> workspace_id;
  std::optional<std::string> task_id;
  std::optional<std::string> workspace_root;  // the workspace's canonical_root as stored
  bool storage_unavailable = false;

  bool operator==(const RequestWorkspaceContext&) const = default;
};

// What the resolvers read of the harness, each through the locked database access
// (with the configured Allowed Roots where the operation takes them).
struct WorkspaceLookups {
  // Every registered workspace, newest last_seen_at first (is_accessible need not be
  // set: the resolvers never read it).
  std::function<Result<std::vector<WorkspaceRecord>>()> list_workspaces;
  // The task with that id; an error also when there is none.
  std::function<Result<TaskRecord>(std::string_view task_id)> get_task;
  // The workspace's in-progress task, or none.
  std::function<Result<std::optional<TaskRecord>>(std::string_view workspace_id)> get_active_task;
};

// Among `workspaces` (in their order), the one whose canonical_root contains
// `path` in whole components with the longest root (on equal length the later
// one). The path is canonicalised when possible, else compared as given.
const WorkspaceRecord* find_innermost_workspace(const std::vector<WorkspaceRecord>& workspaces,
                                                const std::filesystem::path& path);

// `harness` is none when the harness database failed to open. The context of the
// workspace holding `path` with its active task; empty without a path or a
// containing workspace; storage-unavailable when the harness cannot be read.
RequestWorkspaceContext resolve_path_workspace_context(const std::optional<WorkspaceLookups>& harness,
                                                       const std::optional<std::string>& path);

// The workspace a request's JSON parameters name: by "workspace_id", else by
// "task_id" (falling back to "path_or_workspace_id" taken as a path), else by
// "path_or_workspace_id" (an id, else a path), else by the first string of "path",
// "cwd", "root". The task is the request's "task_id", else the workspace's
// active task.
RequestWorkspaceContext resolve_request_workspace(const std::optional<WorkspaceLookups>& harness,
                                                  const JsonValue* params);

}  // namespace tessarune
