#pragma once
// The 41 actions the agent can ask for, in their fixed order (the order of the
// policy map, of its JSON objects and of every list over actions), with each
// action's wire name, display label, default policy, risk class and mutation flag.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/text_writer.h"
#include "records/permission_policy.h"

namespace tessarune {

enum class Capability : std::uint8_t {
  get_device_info,
  list_directory,
  search_files,
  stat_file,
  read_file,
  create_directory,
  create_file,
  patch_file,
  write_file,
  run_command,
  list_workspaces,
  inspect_workspace,
  get_workspace_authority,
  register_workspace,
  start_task,
  get_task_state,
  pause_task,
  resume_task,
  finish_task,
  abandon_task,
  get_task_history,
  list_tasks,
  create_checkpoint,
  get_checkpoint,
  list_checkpoints,
  resume_workspace,
  remember_memory,
  promote_memory,
  recall_memory,
  search_memories,
  forget_memory,
  list_memories,
  build_context,
  get_retention_policy,
  set_retention_policy,
  plan_retention,
  list_retention_runs,
  get_retention_run,
  execute_retention,
  list_retention_executions,
  get_retention_execution,
};

inline constexpr std::size_t kCapabilityCount = 41;

constexpr std::size_t capability_index(Capability capability) { return static_cast<std::size_t>(capability); }

// How risky a call is: recorded with every decision; only routine calls may be
// approved by the approve_for_me trust mode without asking.
enum class RiskClass : std::uint8_t { routine, high_risk, unknown };

inline constexpr std::array<std::string_view, 3> kRiskClassTexts = {"routine", "high_risk", "unknown"};

std::string_view risk_class_text(RiskClass risk);

// Every capability, in capability order.
std::span<const Capability> all_capabilities();

// The action's name in requests, policy maps, grants and approval requests.
std::string_view capability_name(Capability capability);
std::string capability_label(Capability capability);
PermissionPolicy default_capability_policy(Capability capability);
// The risk class fixed for the action; none for run_command, whose risk is that
// of its command line.
std::optional<RiskClass> fixed_capability_risk(Capability capability);
bool is_mutation_capability(Capability capability);

// The capability whose wire name equals `text` exactly (case-sensitive, nothing
// trimmed), or none.
std::optional<Capability> parse_capability(std::string_view text);
// The capability a key of the `permissions` object names, or none (the member is
// then skipped).
std::optional<Capability> parse_permission_config_key(std::string_view key);

// A capability is written as the JSON string of its wire name.
void write_capability(JsonTextWriter& w, Capability capability);
void write_capability_json_field(JsonTextWriter& w, std::string_view key, Capability capability);
// An array of wire names, or null when absent.
void write_optional_capability_list_json_field(JsonTextWriter& w, std::string_view key,
                                               const std::optional<std::vector<Capability>>& capabilities);

}  // namespace tessarune
