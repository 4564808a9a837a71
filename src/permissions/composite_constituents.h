#pragma once
// The constituent actions of the four composite actions: the actions whose work a
// composite call does, so whose policies it must honour as well.

#include <optional>
#include <vector>

#include "records/capability.h"
#include "records/context_bundle_records.h"

namespace tessarune {

// resume_workspace, inspect_workspace, get_task_state, list_tasks, get_checkpoint,
// get_task_history.
std::vector<Capability> list_resume_workspace_constituents();
// build_context and inspect_workspace, plus what the requested sections read (all
// sections when none are given), in capability order without duplicates.
std::vector<Capability> list_build_context_constituents(
    const std::optional<std::vector<ContextSectionKind>>& include_sections);
// plan_retention, inspect_workspace, list_memories, list_tasks, list_checkpoints,
// get_task_history.
std::vector<Capability> list_plan_retention_constituents();
// execute_retention, inspect_workspace, get_retention_run, get_retention_execution.
std::vector<Capability> list_execute_retention_stage_a_constituents();
// list_memories, list_tasks, list_checkpoints, get_task_history,
// get_retention_policy, and forget_memory when the plan archives memories.
std::vector<Capability> list_execute_retention_stage_b_constituents(bool archives_memories);

}  // namespace tessarune
