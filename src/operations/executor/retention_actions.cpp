/*
 * Turns each retention call into a HarnessRoad and lets run_harness_road carry it out.
 * run_retention_action picks a function by capability. That function reads its arguments, answers
 * at once with an error envelope if they are bad, and otherwise passes the road two things: how to
 * find and name the workspace, and a lambda with the one database operation. The lambdas hold the
 * local arguments and the call by reference, so they are valid only while that function is still
 * running.
 */
#include "operations/executor/retention_actions.h"

#include "harness/governance/governance_access.h"
#include "operations/executor/harness_action_road.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor/retention_arguments.h"
#include "permissions/composite_constituents.h"
#include "permissions/composite_permissions.h"
#include "records/retention_records.h"

namespace tessarune {
namespace {

using C = Capability;
using Roots = std::vector<std::string>;

// "Waiting for approval to <what> '<name>'"; the time-out and denial entries name
// `name` bare.
DecisionTexts retention_texts(Capability capability, std::string_view what, const std::string& name) {
  // The shared harness texts are the base and only the waiting line is replaced. With "plan
  // retention for" and the name ws1 it reads "Waiting for approval to plan retention for 'ws1'".
  DecisionTexts texts = harness_decision_texts(capability, name);
  texts.waiting = "Waiting for approval to " + std::string(what) + " '" + name + "'";
  return texts;
}

// Texts naming the workspace found: its record's id, or the argument for the
// actions that find only the validated root (validated_workspace_root keeps it).
TextsFor workspace_texts(Capability capability, std::string_view what) {
  // The lambda keeps `what` as a view and does not own its characters. The callers here pass
  // string literals, which outlive it; a view of a temporary string would dangle by the time the
  // texts are asked for.
  return [capability, what](const WorkspaceRecord& workspace) {
    return retention_texts(capability, what, workspace.workspace_id);
  };
}

// Texts naming an argument of the call.
TextsFor argument_texts(Capability capability, std::string_view what, const std::string& name) {
  // `name` is held by reference, so it must outlive the road. Callers pass a field of their local
  // arguments, which stays alive across run_harness_road. The workspace parameter is ignored, so
  // this also suits an action that finds no workspace.
  return [capability, what, &name](const WorkspaceRecord&) { return retention_texts(capability, what, name); };
}

// Fills what all the roads here share. The judge and the session constituents keep their defaults;
// run_plan sets both on the road it gets back.
HarnessRoad road_of(Capability capability, WorkspaceFinder find, TextsFor texts) {
  HarnessRoad road;
  road.capability = capability;
  road.find = std::move(find);
  road.texts = std::move(texts);
  road.storage = StorageFailure::as_stored;
  return road;
}

// Used for arguments that could not be read, before any road exists. Nothing has been journaled at
// that point, so neither a warning nor details are passed.
JsonValue retention_refusal(const ExecutorCall& call, const std::string& error) { return error_envelope(call.request_id, error); }

// The optional label, read once the call has been judged.
std::optional<std::string> client_label(const ExecutorCall& call) { return call.params.text("client_label"); }

JsonValue run_get_policy(const ExecutorCall& call) {
  Result<RetentionWorkspaceArgs> args = read_get_retention_policy_args(call.params);
  if (!args) return retention_refusal(call, args.error());
  // The finder and the texts are built from arguments that have already been read, so a call with
  // a missing workspace_id ends above and never puts a question to the user.
  return run_harness_road(
      call,
      road_of(C::get_retention_policy, named_workspace(args->workspace_id),
              workspace_texts(C::get_retention_policy, "get retention policy for")),
      {[&](const HarnessDb& db, const Roots& roots) {
         // The roots are the ones the road hands in when the operation runs. A decision can stay
         // open for a while and the allowed roots can change meanwhile, so a set captured earlier
         // could be out of date.
         return as_json(with_db_get_retention_policy(db, args->workspace_id, roots), serialize_governance_policy_record);
       },
       {}});
}

JsonValue run_set_policy(const ExecutorCall& call) {
  Result<SetRetentionPolicyArgs> args = read_set_retention_policy_args(call.params);
  if (!args) return retention_refusal(call, args.error());
  return run_harness_road(
      call,
      road_of(C::set_retention_policy, named_workspace(args->workspace_id),
              workspace_texts(C::set_retention_policy, "update retention policy for")),
      {[&](const HarnessDb& db, const Roots& roots) {
         // Built inside the lambda, so the label is read only when the operation runs. The members
         // are filled by position and must follow the order in which NewRetentionPolicy declares
         // them.
         const NewRetentionPolicy change{args->policy, call.requester_login, client_label(call), args->change_reason,
                                         call.request_id};
         return as_json(with_db_set_retention_policy(db, args->workspace_id, change, roots),
                        serialize_governance_policy_record);
       },
       {}});
}

JsonValue run_plan(const ExecutorCall& call) {
  Result<PlanRetentionArgs> args = read_plan_retention_args(call.params);
  if (!args) return retention_refusal(call, args.error());
  HarnessRoad road = road_of(C::plan_retention, named_workspace(args->workspace_id),
                             workspace_texts(C::plan_retention, "plan retention for"));
  // Planning is judged as a composite permission, so this road brings its own judge. The outer
  // lambda runs once the workspace is known and returns the evaluator for it.
  road.judge = [&call](const WorkspaceRecord& workspace) -> PermissionEvaluator {
    // The evaluator stores its own `root`, since it may be called after the outer lambda has
    // returned and must not depend on the workspace reference. `call` stays a reference and has to
    // outlive the road.
    return [&call, root = workspace.canonical_root](ApprovalRegistry& registry, const PermissionConfig& config,
                                                    std::vector<SessionGrant> grants) {
      return evaluate_plan_retention_permission(registry, composite_query(call, config, std::move(grants), root));
    };
  };
  // Belongs with the judge above: both describe the same composite, so a change to what planning
  // is made of has to reach the two of them.
  road.session_constituents = list_plan_retention_constituents();
  return run_harness_road(call, road,
                          {[&](const HarnessDb& db, const Roots& roots) {
                             // evaluated_at goes on as the optional text the caller sent, so an
                             // absent or badly formed time is left for the planning operation to
                             // deal with.
                             const RetentionPlanRequest request{args->evaluated_at, call.requester_login,
                                                                client_label(call), call.request_id};
                             return as_json(with_db_plan_retention(db, args->workspace_id, request, roots),
                                            serialize_retention_plan);
                           },
                           {}});
}

JsonValue run_list_runs(const ExecutorCall& call) {
  Result<ListRetentionRunsArgs> args = read_list_retention_runs_args(call.params);
  if (!args) return retention_refusal(call, args.error());
  return run_harness_road(
      call,
      road_of(C::list_retention_runs, named_workspace(args->workspace_id),
              workspace_texts(C::list_retention_runs, "list retention runs for")),
      {[&](const HarnessDb& db, const Roots& roots) {
         // The limit may be empty here and is passed on that way, unlike the executions list,
         // whose reader has already filled in a number.
         return as_json(with_db_list_retention_runs(db, args->workspace_id, args->limit, roots),
                        convert_retention_runs_to_json_array);
       },
       {}});
}

JsonValue run_get_run(const ExecutorCall& call) {
  Result<GetRetentionRunArgs> args = read_get_retention_run_args(call.params);
  if (!args) return retention_refusal(call, args.error());
  // The empty finder means no workspace is looked up, because a run is asked for by its id alone.
  // The texts therefore name the run, and the roots go to the lookup together with the id.
  return run_harness_road(
      call, road_of(C::get_retention_run, {}, argument_texts(C::get_retention_run, "get retention run", args->run_id)),
      {[&](const HarnessDb& db, const Roots& roots) -> Result<JsonValue> {
         // Two failures are kept apart: TRY returns an error of the lookup itself, while a lookup
         // that succeeds with an empty optional becomes RUN_NOT_FOUND. The lambda spells out its
         // return type because its return statements have different types.
         const std::optional<RetentionRunDetail> detail = TRY(with_db_get_retention_run(db, args->run_id, roots));
         if (!detail) return fail("RUN_NOT_FOUND", "Retention run '" + args->run_id + "' not found");
         return serialize_retention_run_detail(*detail);
       },
       {}});
}

JsonValue run_list_executions(const ExecutorCall& call) {
  Result<ListRetentionExecutionsArgs> args = read_list_retention_executions_args(call.params);
  if (!args) return retention_refusal(call, args.error());
  return run_harness_road(
      call,
      road_of(C::list_retention_executions, validated_workspace_root(args->workspace_id),
              workspace_texts(C::list_retention_executions, "list retention executions for")),
      {[&](const HarnessDb& db, const Roots& roots) {
         return as_json(with_db_list_retention_executions(db, args->workspace_id, args->limit, roots),
                        convert_retention_executions_to_json_array);
       },
       {}});
}

JsonValue run_get_execution(const ExecutorCall& call) {
  Result<GetRetentionExecutionArgs> args = read_get_retention_execution_args(call.params);
  if (!args) return retention_refusal(call, args.error());
  // The workspace is found from workspace_id, but the question names the execution, so the finder
  // and the texts use different arguments.
  return run_harness_road(
      call,
      road_of(C::get_retention_execution, validated_workspace_root(args->workspace_id),
              argument_texts(C::get_retention_execution, "get retention execution", args->execution_id)),
      {[&](const HarnessDb& db, const Roots& roots) {
         return as_json(with_db_get_retention_execution(db, args->workspace_id, args->execution_id, roots),
                        serialize_retention_execution_detail);
       },
       {}});
}

}  // namespace

JsonValue run_retention_action(const ExecutorCall& call, Capability capability) {
  // get_retention_execution has no case of its own and is reached through the default. The caller
  // must pass one of the seven retention capabilities, since any other would also be run as that
  // action.
  switch (capability) {
    case C::get_retention_policy: return run_get_policy(call);
    case C::set_retention_policy: return run_set_policy(call);
    case C::plan_retention: return run_plan(call);
    case C::list_retention_runs: return run_list_runs(call);
    case C::get_retention_run: return run_get_run(call);
    case C::list_retention_executions: return run_list_executions(call);
    default: return run_get_execution(call);
  }
}

}  // namespace tessarune
