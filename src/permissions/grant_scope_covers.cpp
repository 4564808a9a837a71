/*
 * Picks a rule by the scope's kind, tests the capability against that kind's list, and for every
 * kind except device then places the target's canonical path against the scope's path. The
 * optional-path form only resolves its argument and hands over to the GrantTarget form, which
 * holds the whole rule. A caller that tests several grants against one call can therefore resolve
 * the target once and reuse it.
 */
#include "permissions/grant_scope_covers.h"

namespace tessarune {
namespace {

using C = Capability;

// The actions that a device grant covers.
bool device_covers(Capability capability) {
  switch (capability) {
    case C::get_device_info:
    case C::list_workspaces:
    case C::get_workspace_authority:
    case C::get_task_state:
    case C::get_task_history:
    case C::list_tasks:
    case C::get_checkpoint:
    case C::list_checkpoints:
    case C::resume_workspace:
    case C::recall_memory:
    case C::search_memories:
    case C::list_memories:
    case C::build_context:
    case C::get_retention_policy:
    case C::plan_retention:
    case C::list_retention_runs:
    case C::get_retention_run:
    case C::list_retention_executions:
    case C::get_retention_execution:
      return true;
    default:
      return false;
  }
}

// inspect_workspace and every action after it in capability order.
bool is_harness_action(Capability capability) {
  // Rests on the order of the capabilities: one added after inspect_workspace becomes coverable by
  // root and directory grants without any edit here.
  return capability_index(capability) >= capability_index(C::inspect_workspace);
}

bool filesystem_root_covers(Capability capability) {
  switch (capability) {
    case C::list_directory:
    case C::search_files:
    case C::stat_file:
    case C::read_file:
    case C::create_directory:
    case C::run_command:
      return true;
    default:
      return is_harness_action(capability);
  }
}

bool directory_covers(Capability capability) {
  return capability == C::create_directory || capability == C::run_command || is_harness_action(capability);
}

}  // namespace

bool grant_scope_covers(const GrantScope& scope, Capability capability, const GrantTarget& target) {
  // An absent target gets past this line, since only an uncoverable one is refused. A device grant
  // can thus cover a call that names no path, while the other kinds also ask for resolved().
  if (!target.coverable()) return false;
  switch (scope.kind) {
    case GrantScopeKind::device:
      return device_covers(capability);
    case GrantScopeKind::filesystem_root:
      return target.resolved() && filesystem_root_covers(capability) &&
             path_lies_under(target.canonical(), scope.path);
    case GrantScopeKind::directory:
      if (!target.resolved()) return false;
      // Returns at once so that create_file never reaches the wider "lies under" rule below. With
      // the scope /r/a, creating /r/a/x.txt is covered and creating /r/a/b/x.txt is not.
      if (capability == C::create_file) return path_equals(target.canonical().parent_path(), scope.path) ||
                                               path_equals(target.canonical(), scope.path);
      return directory_covers(capability) && path_lies_under(target.canonical(), scope.path);
    case GrantScopeKind::exact_path:
      return target.resolved() && (capability == C::patch_file || capability == C::write_file) &&
             path_equals(target.canonical(), scope.path);
  }
  // Reached only when kind holds none of the values above; such a scope covers nothing.
  return false;
}

bool grant_scope_covers(const GrantScope& scope, Capability capability,
                        const std::optional<std::filesystem::path>& target) {
  return grant_scope_covers(scope, capability, GrantTarget::resolve(target));
}

}  // namespace tessarune
