/*
 * Holds one constant table with the fixed facts about each capability and answers lookups from it.
 * Lookups by capability go through row(), which uses the enum value as the index, while lookups by
 * text scan the names. A compile-time check keeps the table in enum order, which the indexing
 * depends on. The JSON writers at the end take their text from the same table, so what they write
 * can be parsed back by parse_capability.
 */
#include "records/capability.h"

#include "records/enum_text.h"
#include "records/json/field_writers.h"

namespace tessarune {
namespace {

// One table row. The name and label are views of string literals, so rows can be built at compile
// time and the views handed out never dangle.
struct CapabilityRow {
  Capability capability;
  std::string_view name;
  std::string_view label;
  PermissionPolicy default_policy;
  std::optional<RiskClass> risk;  // none: decided by the command line
  bool mutation;
};

constexpr PermissionPolicy kAllow = PermissionPolicy::allow;
constexpr PermissionPolicy kAsk = PermissionPolicy::ask;
// Typed as optional, like the row's field, so that the risk column can hold either a class or
// std::nullopt.
constexpr std::optional<RiskClass> kRoutine = RiskClass::routine;
constexpr std::optional<RiskClass> kHighRisk = RiskClass::high_risk;

using C = Capability;

// A new capability needs its enumerator, a higher kCapabilityCount and a row at the matching
// place. If the row is forgotten, the last entry is zero-filled and claims to be get_device_info
// (index 0), which the order check rejects; a surplus row does not compile. The count itself is
// kept by hand: with it still at 41, an enumerator of value 41 would index past the end.
constexpr std::array<CapabilityRow, kCapabilityCount> kCapabilities = {{
    {C::get_device_info, "get_device_info", "Device Info", kAllow, kRoutine, false},
    {C::list_directory, "list_directory", "List Directory", kAllow, kRoutine, false},
    {C::search_files, "search_files", "Search Files", kAllow, kRoutine, false},
    {C::stat_file, "stat_file", "File Metadata", kAllow, kRoutine, false},
    {C::read_file, "read_file", "Read Files", kAllow, kRoutine, false},
    {C::create_directory, "create_directory", "Create Directory", kAsk, kRoutine, true},
    {C::create_file, "create_file", "Create Files", kAsk, kRoutine, true},
    {C::patch_file, "patch_file", "Patch Files", kAsk, kRoutine, true},
    {C::write_file, "write_file", "Write Files", kAsk, kRoutine, true},
    {C::run_command, "run_command", "Run Command", kAsk, std::nullopt, true},
    {C::list_workspaces, "list_workspaces", "List Workspaces", kAllow, kRoutine, false},
    {C::inspect_workspace, "inspect_workspace", "Inspect Workspace", kAllow, kRoutine, false},
    {C::get_workspace_authority, "get_workspace_authority", "Workspace Authority", kAllow, kRoutine, false},
    {C::register_workspace, "register_workspace", "Register Workspace", kAsk, kHighRisk, true},
    {C::start_task, "start_task", "Start Task", kAllow, kRoutine, false},
    {C::get_task_state, "get_task_state", "Get Task State", kAllow, kRoutine, false},
    {C::pause_task, "pause_task", "Pause Task", kAllow, kRoutine, false},
    {C::resume_task, "resume_task", "Resume Task", kAllow, kRoutine, false},
    {C::finish_task, "finish_task", "Finish Task", kAllow, kRoutine, false},
    {C::abandon_task, "abandon_task", "Abandon Task", kAllow, RiskClass::unknown, false},
    {C::get_task_history, "get_task_history", "Get Task History", kAllow, kRoutine, false},
    {C::list_tasks, "list_tasks", "List Tasks", kAllow, kRoutine, false},
    {C::create_checkpoint, "create_checkpoint", "Create Checkpoint", kAllow, kRoutine, false},
    {C::get_checkpoint, "get_checkpoint", "Get Checkpoint", kAllow, kRoutine, false},
    {C::list_checkpoints, "list_checkpoints", "List Checkpoints", kAllow, kRoutine, false},
    {C::resume_workspace, "resume_workspace", "Resume Workspace", kAllow, kRoutine, false},
    {C::remember_memory, "remember_memory", "Remember Memory", kAsk, kHighRisk, true},
    {C::promote_memory, "promote_memory", "Promote Memory", kAsk, kHighRisk, true},
    {C::recall_memory, "recall_memory", "Recall Memory", kAllow, kRoutine, false},
    {C::search_memories, "search_memories", "Search Memories", kAllow, kRoutine, false},
    {C::forget_memory, "forget_memory", "Forget Memory", kAsk, kHighRisk, true},
    {C::list_memories, "list_memories", "List Memories", kAllow, kRoutine, false},
    {C::build_context, "build_context", "Build Context", kAllow, kRoutine, false},
    {C::get_retention_policy, "get_retention_policy", "Get Retention Policy", kAllow, kRoutine, false},
    {C::set_retention_policy, "set_retention_policy", "Set Retention Policy", kAsk, kHighRisk, true},
    {C::plan_retention, "plan_retention", "Plan Retention", kAllow, kRoutine, false},
    {C::list_retention_runs, "list_retention_runs", "List Retention Runs", kAllow, kRoutine, false},
    {C::get_retention_run, "get_retention_run", "Get Retention Run", kAllow, kRoutine, false},
    {C::execute_retention, "execute_retention", "Execute Retention", kAsk, kHighRisk, true},
    {C::list_retention_executions, "list_retention_executions", "List Retention Executions", kAllow, kRoutine,
     false},
    {C::get_retention_execution, "get_retention_execution", "Get Retention Execution", kAllow, kRoutine, false},
}};

// The table is indexed by capability: each row must stand at its capability's place.
constexpr bool rows_in_capability_order() {
  // If the rows of list_directory (1) and search_files (2) were swapped, i = 1 would find index 2
  // and the result would be false.
  for (std::size_t i = 0; i < kCapabilities.size(); ++i)
    if (capability_index(kCapabilities[i].capability) != i) return false;
  return true;
}
// Turns a misplaced row into a build error; otherwise a capability would silently get another
// one's policy, risk and mutation flag.
static_assert(rows_in_capability_order());

// Built by casting 0 to 40, which works because the enumerators count up from 0 without gaps; the
// order check above proves that every one of these values is a named capability.
constexpr std::array<Capability, kCapabilityCount> kAllCapabilities = [] {
  std::array<Capability, kCapabilityCount> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Capability>(i);
  return all;
}();

// The index is not checked, so the value must be a declared enumerator and never a cast of an
// unverified number. Text from outside becomes a capability through parse_capability.
const CapabilityRow& row(Capability capability) { return kCapabilities[capability_index(capability)]; }

}  // namespace

std::string_view risk_class_text(RiskClass risk) { return enum_text(kRiskClassTexts, risk); }

// The span views a constant with static storage, so callers may keep it.
std::span<const Capability> all_capabilities() { return kAllCapabilities; }

std::string_view capability_name(Capability capability) { return row(capability).name; }
std::string capability_label(Capability capability) { return std::string(row(capability).label); }
PermissionPolicy default_capability_policy(Capability capability) { return row(capability).default_policy; }
// No value and RiskClass::unknown are different answers: run_command gives the first and must be
// judged by its command line, while abandon_task gives the second, a fixed class that is not
// routine.
std::optional<RiskClass> fixed_capability_risk(Capability capability) { return row(capability).risk; }
bool is_mutation_capability(Capability capability) { return row(capability).mutation; }

// No two rows share a name, so the first match is the only one. Empty text matches nothing, as
// every row has a name.
std::optional<Capability> parse_capability(std::string_view text) {
  for (const auto& r : kCapabilities)
    if (r.name == text) return r.capability;
  return std::nullopt;
}

// Permission keys are the wire names themselves, so renaming a capability in the table also
// changes which stored keys are recognised.
std::optional<Capability> parse_permission_config_key(std::string_view key) { return parse_capability(key); }

void write_capability(JsonTextWriter& w, Capability capability) { w.string_value(capability_name(capability)); }

void write_capability_json_field(JsonTextWriter& w, std::string_view key, Capability capability) {
  write_str_json_field(w, key, capability_name(capability));
}

void write_optional_capability_list_json_field(JsonTextWriter& w, std::string_view key,
                                               const std::optional<std::vector<Capability>>& capabilities) {
  w.key(key);
  // Absent and empty stay distinct in the output: no list gives null, a list without entries gives
  // [].
  if (!capabilities) {
    w.null_value();
    return;
  }
  w.begin_array();
  for (Capability capability : *capabilities) {
    // write_capability emits only the string, so the writer has to be told of each new element
    // beforehand.
    w.element();
    write_capability(w, capability);
  }
  w.end_array();
}

}  // namespace tessarune
