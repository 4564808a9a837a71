#pragma once
// The road the harness actions (tasks, checkpoints, memories, retention) share once
// their arguments are read: the harness storage, the workspace the call concerns,
// the decision with that workspace's root as target, then the store operation under
// the harness database lock with the effective roots computed afresh. A failure at
// any step ends the call with its text as the envelope's error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/db_open.h"
#include "operations/executor/decision_stage.h"
#include "operations/executor/executor_call.h"
#include "permissions/composite_permissions.h"
#include "records/capability.h"
#include "records/json/value.h"
#include "records/result.h"
#include "records/workspace_records.h"

namespace tessarune {

// The effective roots of a fresh settings copy.
std::vector<std::string> fresh_roots(const ExecutorCall& call);

// How a family reports a harness database that failed to open at start-up.
enum class StorageFailure : std::uint8_t {
  prefixed,   // "HARNESS_STORAGE_UNAVAILABLE: <the opening error>"
  as_stored,  // the opening error as it was stored (the retention actions)
};

// The harness handle, or its opening failure as the family reports it.
Result<HarnessDb> harness_for(const ExecutorCall& call, StorageFailure failure = StorageFailure::prefixed);

// How an action finds the workspace it is judged on.
using WorkspaceFinder = std::function<Result<WorkspaceRecord>(const HarnessDb&, const std::vector<std::string>& roots)>;

// The workspace its workspace_id argument names (the reference must outlive the road).
WorkspaceFinder named_workspace(const std::string& workspace_id);
// The workspace as its validated root: `canonical_root` is the root that
// resolve_workspace_root gives, `workspace_id` the argument as given.
WorkspaceFinder validated_workspace_root(const std::string& workspace_id);

// The query of a composite action's judge, with the workspace's root as target and
// a directory grant on it.
CompositePermissionQuery composite_query(const ExecutorCall& call, const PermissionConfig& config,
                                         std::vector<SessionGrant> grants, const std::string& root);

// The approval texts of the call, once its workspace is known.
using TextsFor = std::function<DecisionTexts(const WorkspaceRecord&)>;

// The harness group's texts of an action whose time-out and denial entries name
// `subject`: "Blocked <action>: ", "Approval timed out for <action> for <subject>",
// "Denied <action> for <subject>"; the waiting entry is the caller's.
DecisionTexts harness_decision_texts(Capability capability, std::string_view subject);

// What one action does once it may: the store operation, and its success activity
// (none when absent or when it gives none).
struct ActionWork {
  std::function<Result<JsonValue>(const HarnessDb&, const std::vector<std::string>& roots)> run;
  std::function<std::optional<std::string>(const JsonValue& result)> activity;
};

JsonValue run_harness_action(const ExecutorCall& call, Capability capability, const WorkspaceFinder& find,
                             const TextsFor& texts, const ActionWork& work);

// The same road with its variations spelled out.
struct HarnessRoad {
  Capability capability = Capability::get_device_info;
  // Empty for an action on no workspace: it is judged without a target, and an
  // allow_session answer grants it for the whole device.
  WorkspaceFinder find;
  // Given the workspace found, or an empty record when there is none.
  TextsFor texts;
  StorageFailure storage = StorageFailure::prefixed;
  // The composite judge of the call, given its workspace; the decision engine when
  // empty.
  std::function<PermissionEvaluator(const WorkspaceRecord&)> judge;
  // What an allow_session grant of a composite action records.
  std::optional<std::vector<Capability>> session_constituents;
};

JsonValue run_harness_road(const ExecutorCall& call, const HarnessRoad& road, const ActionWork& work);

// A store's record as JSON through `write`, or its failure unchanged.
template <class T, class Write>
Result<JsonValue> as_json(Result<T> value, Write write) {
  if (!value) return fail(value.error());
  return write(*value);
}

}  // namespace tessarune
