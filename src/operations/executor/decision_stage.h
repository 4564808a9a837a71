#pragma once
// The decision stage of one action: the judge's verdict, the user's answer where the
// judge asks for one, and what each outcome means for the call: activity entries,
// a session grant, and the envelope error of a call that ends here.
//
// In order: fresh copies of the policy and the session grants; the verdict;
// allowed goes on; denied with message m emits the blocked entry and ends with
// "USER_DENIED: m"; asked emits "bridge-state" and the waiting entry, waits, discards
// the request whatever the outcome, emits "bridge-state", then maps the outcome;
// at the end of the stage "bridge-state" once more.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/executor/executor_call.h"
#include "permissions/approval_registry.h"
#include "permissions/permission_decision.h"
#include "records/approval_request.h"
#include "records/capability.h"
#include "records/grant_scope.h"
#include "records/permission_config.h"
#include "records/session_grant.h"

namespace tessarune {

// The envelope errors differ by group: the file tools (get_device_info among them)
// end their texts with a full stop and name "the local device"; the harness actions
// do neither; run_command has its own, reports its denied and timed-out entries as
// "info", tells a request that went away apart from a time-out, and emits no
// "bridge-state" after an answered request (answering removed it already).
enum class ApprovalTextGroup : std::uint8_t { file_tool, harness, command };

// The action's own activity texts; an absent text means no entry for that outcome.
struct DecisionTexts {
  ApprovalTextGroup group = ApprovalTextGroup::harness;
  // "error" entries. The blocked entry is this prefix followed by the judge's message.
  std::optional<std::string> blocked_prefix;
  std::optional<std::string> timed_out;
  std::optional<std::string> denied;
  // "info" entries.
  std::optional<std::string> waiting;
  std::optional<std::string> approved_once;
  std::optional<std::string> granted_for_session;
  // When set, the waiting entry also names the action's capability and this target.
  std::optional<std::string> waiting_target;
};

struct DecisionRequest {
  Capability capability = Capability::get_device_info;
  // The path the action works on; absent for actions without one.
  std::optional<std::filesystem::path> target_path;
  // What an allow_session answer grants.
  GrantScope grant_scope;
  ApprovalDetails details;
  // run_command only: the command line and the risk class of its program.
  std::optional<std::string> command;
  RiskClass command_risk = RiskClass::unknown;
  // The constituents that an allow_session grant of a composite action records.
  std::optional<std::vector<Capability>> session_constituents;
  // Whether an allow_session answer adds its grant here. A call judged in several
  // stages (execute_retention) makes one grant itself once every stage is answered.
  bool grant_for_session = true;
  // create_directory ends its stage without the last "bridge-state".
  bool emit_state_at_end = true;
};

enum class DecisionOutcome : std::uint8_t {
  allowed,  // by the judge, without asking
  approved_once,
  approved_for_session,  // a session grant was added, unless the request makes its own (never for run_command)
  policy_denied,         // by the judge
  user_denied,
  no_answer,         // expired, the request went away, or a hook failed before any approval
  cancelled,         // run_command only: the request went away without an answer
  lifecycle_failed,  // the operation's lifecycle failed after the user approved
};

struct DecisionStageResult {
  DecisionOutcome outcome = DecisionOutcome::allowed;
  // The envelope error when the call ends with the stage.
  std::optional<std::string> error;
  // allowed: why the judge allowed the call.
  std::optional<DecisionSource> source;

  bool proceeds() const { return !error.has_value(); }
};

// The judge of one call, given fresh copies of the per-tool policy and the session
// grants. The stage supplies the registry.
using PermissionEvaluator = std::function<PermissionDecision(ApprovalRegistry& registry, const PermissionConfig& config,
                                                             std::vector<SessionGrant> session_grants)>;

// Adds the session grant an allow_session answer to `request` gives (with its
// constituents when it has them), then emits "bridge-state". Without a random
// identifier there is no grant; the approval still holds for the call.
void add_call_session_grant(const ExecutorCall& call, const DecisionRequest& request);

// Judged by the decision engine with the call's request id and requester login.
DecisionStageResult run_decision_stage(const ExecutorCall& call, const DecisionRequest& request,
                                       const DecisionTexts& texts);
// Judged by `evaluate` (the composite actions' evaluators).
DecisionStageResult run_decision_stage(const ExecutorCall& call, const DecisionRequest& request,
                                       const DecisionTexts& texts, const PermissionEvaluator& evaluate);

}  // namespace tessarune
