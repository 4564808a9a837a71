/*
 * Answers two questions about an action by looking its name up in two fixed lists. A name in
 * neither list is treated as possibly changing something, yet its success is reported with no
 * confirmed side effect.
 */
#include "operations/action_side_effects.h"

#include <algorithm>
#include <array>

namespace tessarune {
namespace {

// A new read-only action must be added here and the array size raised with it. A size larger than
// the list would leave empty names at the end, and an empty action name would then count as
// read-only.
constexpr std::array<std::string_view, 13> kReadOnlyActions = {
    "read_file",      "stat_file",       "search_files",   "list_directory",  "build_context",
    "list_memories",  "search_memories", "plan_retention", "get_task_state",  "get_device_info",
    "list_workspaces", "inspect_workspace", "get_workspace_authority"};

// No name may stand in both lists, or the two answers would contradict each other.
constexpr std::array<std::string_view, 15> kConfirmedActions = {
    "create_file",     "create_directory", "patch_file",     "write_file",        "run_command",
    "start_task",      "finish_task",      "abandon_task",   "create_checkpoint", "resume_workspace",
    "remember_memory", "promote_memory",   "forget_memory",  "update_memory_status", "execute_retention"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool action_may_have_side_effects(std::string_view action) { return !listed(kReadOnlyActions, action); }

SideEffectState completed_side_effect_state(std::string_view action) {
  return listed(kConfirmedActions, action) ? SideEffectState::confirmed : SideEffectState::none;
}

}  // namespace tessarune
