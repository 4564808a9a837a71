/*
 * Maps a request or a path to a registered workspace in two steps: the workspace list is read,
 * then the parameters or the path pick one record from it. Both resolvers share list_registered
 * and workspace_context, so a failing list or active-task lookup ends in the same flagged context.
 * The picked record is a pointer into the resolver's local list, so the context copies its strings
 * out before that list is destroyed.
 */
#include "trust/request_workspace_context.h"

#include <utility>

#include "platform/canonical_path.h"

namespace tessarune {
namespace {

RequestWorkspaceContext storage_unavailable_context() {
  RequestWorkspaceContext context;
  context.storage_unavailable = true;
  return context;
}

// The common start of both resolvers: the registered workspaces, or none when the
// harness cannot be read.
std::optional<std::vector<WorkspaceRecord>> list_registered(const std::optional<WorkspaceLookups>& harness) {
  // An unset function counts as an unreadable harness; calling an empty std::function would throw.
  if (!harness || !harness->list_workspaces) return std::nullopt;
  Result<std::vector<WorkspaceRecord>> listed = harness->list_workspaces();
  if (!listed) return std::nullopt;
  return std::move(*listed);
}

const WorkspaceRecord* find_by_id(const std::vector<WorkspaceRecord>& workspaces, std::string_view workspace_id) {
  for (const WorkspaceRecord& workspace : workspaces)
    if (workspace.workspace_id == workspace_id) return &workspace;
  return nullptr;
}

// The context of workspace W with `task_id`, or else W's active task.
RequestWorkspaceContext workspace_context(const WorkspaceLookups& harness, const WorkspaceRecord& workspace,
                                          std::optional<std::string> task_id) {
  if (!harness.get_active_task) return storage_unavailable_context();
  // Asked for even when the request brought its own task_id, so a failing lookup flags the storage
  // in either case.
  Result<std::optional<TaskRecord>> active = harness.get_active_task(workspace.workspace_id);
  if (!active) return storage_unavailable_context();
  RequestWorkspaceContext context;
  context.workspace_id = workspace.workspace_id;
  context.workspace_root = workspace.canonical_root;
  context.task_id = task_id ? std::move(task_id) : (*active ? std::optional((*active)->task_id) : std::nullopt);
  return context;
}

// A parameter that is present: a member of an object, a JSON string, not empty.
std::optional<std::string> given_text(const JsonValue* params, const char* key) {
  // A wrong type or an empty text counts as absent: {"workspace_id": "", "cwd": "/w"} is resolved
  // by its cwd.
  if (params == nullptr || !params->is_object()) return std::nullopt;
  auto found = params->find(key);
  if (found == params->end() || !found->is_string()) return std::nullopt;
  std::string text = found->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// The first of "path", "cwd", "root" whose value is a string (an empty one too).
std::optional<std::string> first_path_key(const JsonValue* params) {
  if (params == nullptr || !params->is_object()) return std::nullopt;
  // An empty string ends the search here, unlike in given_text: {"path": "", "root": "/w"} gives
  // "", and root is not looked at. A number under "path" is passed over.
  for (const char* key : {"path", "cwd", "root"}) {
    auto found = params->find(key);
    if (found != params->end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

const WorkspaceRecord* innermost_for_text(const std::vector<WorkspaceRecord>& workspaces,
                                          const std::optional<std::string>& text) {
  return text ? find_innermost_workspace(workspaces, std::filesystem::path(*text)) : nullptr;
}

const WorkspaceRecord* select_workspace(const WorkspaceLookups& harness, const std::vector<WorkspaceRecord>& workspaces,
                                        const JsonValue* params) {
  const std::optional<std::string> workspace_id = given_text(params, "workspace_id");
  const std::optional<std::string> task_id = given_text(params, "task_id");
  const std::optional<std::string> path_or_id = given_text(params, "path_or_workspace_id");
  // An id that matches no registered workspace ends the selection with null; neither the task nor
  // the paths are tried instead.
  if (workspace_id) return find_by_id(workspaces, *workspace_id);
  if (task_id) {
    Result<TaskRecord> task = harness.get_task ? harness.get_task(*task_id) : fail("harness unavailable");
    // A task that was read is decisive too: if its workspace is not in the list, the answer is
    // null without a look at the paths.
    if (task) return find_by_id(workspaces, task->workspace_id);
    // A task that cannot be read falls back to a path, never to a workspace id.
    if (path_or_id && find_by_id(workspaces, *path_or_id) == nullptr) return innermost_for_text(workspaces, path_or_id);
    // Also reached when path_or_workspace_id is a registered id: it is then ignored, and only
    // path, cwd or root can choose.
    return innermost_for_text(workspaces, first_path_key(params));
  }
  if (path_or_id) {
    if (const WorkspaceRecord* named = find_by_id(workspaces, *path_or_id)) return named;
    return innermost_for_text(workspaces, path_or_id);
  }
  return innermost_for_text(workspaces, first_path_key(params));
}

}  // namespace

// The result points into `workspaces`, or is null when no root contains the path; it must not be
// used after that vector changes or goes away.
const WorkspaceRecord* find_innermost_workspace(const std::vector<WorkspaceRecord>& workspaces,
                                                const std::filesystem::path& path) {
  Result<std::filesystem::path> canonical = canonicalize_path(path);
  const std::filesystem::path& compared = canonical ? *canonical : path;
  const WorkspaceRecord* candidate = nullptr;
  for (const WorkspaceRecord& workspace : workspaces) {
    if (!path_lies_under(compared, workspace.canonical_root)) continue;
    // With roots /a and /a/b, the path /a/b/c lies under both, and /a/b wins with 4 characters
    // against 2. Roots containing the same path are nested, so the longer text is the deeper
    // folder.
    if (candidate == nullptr || workspace.canonical_root.size() >= candidate->canonical_root.size())
      candidate = &workspace;
  }
  return candidate;
}

RequestWorkspaceContext resolve_path_workspace_context(const std::optional<WorkspaceLookups>& harness,
                                                       const std::optional<std::string>& path) {
  // Read before the path is looked at, so storage trouble is flagged even when there is no path.
  std::optional<std::vector<WorkspaceRecord>> workspaces = list_registered(harness);
  if (!workspaces) return storage_unavailable_context();
  if (!path) return {};
  const WorkspaceRecord* workspace = find_innermost_workspace(*workspaces, std::filesystem::path(*path));
  if (workspace == nullptr) return {};
  return workspace_context(*harness, *workspace, std::nullopt);
}

RequestWorkspaceContext resolve_request_workspace(const std::optional<WorkspaceLookups>& harness,
                                                  const JsonValue* params) {
  std::optional<std::vector<WorkspaceRecord>> workspaces = list_registered(harness);
  if (!workspaces) return storage_unavailable_context();
  if (params == nullptr) return {};
  std::optional<std::string> task_id = given_text(params, "task_id");
  if (const WorkspaceRecord* workspace = select_workspace(*harness, *workspaces, params))
    return workspace_context(*harness, *workspace, std::move(task_id));
  // No workspace matched, yet the request's task_id is still passed on; it was moved from only in
  // the branch that returned.
  RequestWorkspaceContext context;
  context.task_id = std::move(task_id);
  return context;
}

}  // namespace tessarune
