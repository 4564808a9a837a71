/*
 * Gives each composite action the list of capabilities whose policies are judged along with it.
 * Three lists are fixed; the one for build_context follows the requested sections, and the one for
 * stage B of retention follows a flag. The functions keep no state and return a fresh vector,
 * which composite_permissions.cpp places in a CompositeRule. Order matters there, as the first
 * denied entry is the one named in the denial.
 */
#include "permissions/composite_constituents.h"

#include <algorithm>

namespace tessarune {
namespace {

using C = Capability;

bool contains(const std::vector<ContextSectionKind>& sections, ContextSectionKind kind) {
  return std::ranges::find(sections, kind) != sections.end();
}

}  // namespace

std::vector<Capability> list_resume_workspace_constituents() {
  return {C::resume_workspace, C::inspect_workspace, C::get_task_state,
          C::list_tasks,       C::get_checkpoint,    C::get_task_history};
}

// An absent list and an empty one differ: absent means all sections, while an empty list leaves
// just build_context and inspect_workspace.
std::vector<Capability> list_build_context_constituents(
    const std::optional<std::vector<ContextSectionKind>>& include_sections) {
  using K = ContextSectionKind;
  // No list means every section.
  const std::vector<ContextSectionKind> sections = include_sections.value_or(std::vector<ContextSectionKind>{
      K::workspace_header, K::active_task, K::dev_state_summary, K::instruction_docs, K::active_memories,
      K::git_drift, K::recent_events});
  std::vector<Capability> constituents = {C::build_context, C::inspect_workspace};
  if (contains(sections, K::instruction_docs)) constituents.push_back(C::read_file);
  if (contains(sections, K::active_memories)) constituents.push_back(C::list_memories);
  // Git drift needs the task state and a checkpoint, recent events need those and the history. For
  // {git_drift} alone the result holds build_context, inspect_workspace, get_task_state and
  // get_checkpoint.
  if (contains(sections, K::active_task) || contains(sections, K::git_drift) || contains(sections, K::recent_events))
    constituents.push_back(C::get_task_state);
  if (contains(sections, K::git_drift) || contains(sections, K::recent_events))
    constituents.push_back(C::get_checkpoint);
  if (contains(sections, K::recent_events)) constituents.push_back(C::get_task_history);
  // Unique drops only neighbouring equals, so the sort has to come first.
  std::ranges::sort(constituents, {}, capability_index);
  auto [first, last] = std::ranges::unique(constituents);
  constituents.erase(first, last);
  return constituents;
}

std::vector<Capability> list_plan_retention_constituents() {
  return {C::plan_retention, C::inspect_workspace, C::list_memories,
          C::list_tasks,     C::list_checkpoints,  C::get_task_history};
}

std::vector<Capability> list_execute_retention_stage_a_constituents() {
  return {C::execute_retention, C::inspect_workspace, C::get_retention_run, C::get_retention_execution};
}

// Unlike the other lists, this one does not name its composite, execute_retention; that policy is
// judged with the stage A list.
std::vector<Capability> list_execute_retention_stage_b_constituents(bool archives_memories) {
  std::vector<Capability> constituents = {C::list_memories, C::list_tasks, C::list_checkpoints, C::get_task_history,
                                          C::get_retention_policy};
  if (archives_memories) constituents.push_back(C::forget_memory);
  return constituents;
}

}  // namespace tessarune
