/*
 * Carries out the memory actions on a workspace's stored memories. run_memory_action picks the
 * function for the capability; that function reads its arguments first, so a malformed call ends
 * before any database access or approval prompt. It then hands a workspace finder, the approval
 * texts and a store operation to run_harness_action, which decides when each of them runs. The
 * store's answer comes back as JSON, and no action here supplies a success activity.
 */
#include "operations/executor/memory_actions.h"

#include "harness/memory/memory_access.h"
#include "harness/memory/memory_redaction.h"
#include "harness/memory/memory_texts.h"
#include "operations/executor/harness_action_road.h"
#include "operations/executor/memory_arguments.h"
#include "operations/executor/result_envelope.h"

namespace tessarune {
namespace {

using C = Capability;
using Roots = std::vector<std::string>;

// The approval texts: `waiting` in full; the time-out and denial entries name `subject`
// (quoted or bare, as each action has it).
DecisionTexts memory_texts(Capability capability, std::string waiting, const std::string& subject) {
  // The group and the blocked, time-out and denial texts come from the shared harness helper; only
  // the waiting text is added here.
  DecisionTexts texts = harness_decision_texts(capability, subject);
  texts.waiting = std::move(waiting);
  return texts;
}

// The texts of the actions that read a workspace's memories: they name the resolved
// workspace id.
TextsFor reading_texts(Capability capability, std::string_view what) {
  // The lambda keeps `what` as a view, not as a copy of the text, so the characters must outlive
  // the returned function. The callers here pass string literals, which do.
  return [capability, what](const WorkspaceRecord& workspace) {
    const std::string& ws = workspace.workspace_id;
    // For workspace ws-1, recall waits with "Waiting for approval to recall memory for 'ws-1'",
    // while its time-out and denial entries carry the bare ws-1.
    return memory_texts(capability, "Waiting for approval to " + std::string(what) + " " + in_single_quotes(ws), ws);
  };
}

JsonValue memory_call_failed(const ExecutorCall& call, const std::string& error) { return error_envelope(call.request_id, error); }

JsonValue run_remember(const ExecutorCall& call) {
  Result<RememberMemoryArgs> args = read_remember_memory_args(call.params);
  if (!args) return memory_call_failed(call, args.error());
  const std::string category(enum_text(args->memory.category));
  // The key as sent, but with its credentials redacted: the approval prompt and the
  // activity log show it.
  const std::string shown_key = in_single_quotes(redact_memory_content(args->memory.key));
  // Both lambdas capture locals by reference. That holds because run_harness_action calls them
  // before it returns; storing them for later would leave the references dangling.
  return run_harness_action(
      call, C::remember_memory, named_workspace(args->workspace_id),
      [&](const WorkspaceRecord&) {
        return memory_texts(C::remember_memory, "Waiting for approval to remember [" + category + "] " + shown_key,
                            shown_key);
      },
      {[&](const HarnessDb& db, const Roots& roots) {
         // Works on a copy, so the parsed arguments stay as they were read while the provenance is
         // filled in.
         NewMemory memory = args->memory;
         // Who is signed in now, after any wait; the label was fixed when the call began.
         memory.provenance.authenticated_account = current_config(call.context).github_login;
         memory.provenance.client_label = call.requester_login;
         return as_json(with_db_remember_memory(db, args->workspace_id, memory, roots), serialize_memory_record);
       },
       {}});
}

// promote_memory and forget_memory.
JsonValue run_on_memory(const ExecutorCall& call, Capability capability) {
  // Any capability other than promote_memory is treated as a forget, so the caller must pass one
  // of these two.
  const bool promote = capability == C::promote_memory;
  Result<MemoryIdArgs> args = promote ? read_promote_memory_args(call.params) : read_forget_memory_args(call.params);
  if (!args) return memory_call_failed(call, args.error());
  // The prompt says "archive" for forget_memory, so the user is asked about archiving the memory,
  // not about forgetting it.
  const std::string_view verb = promote ? "promote" : "archive";
  return run_harness_action(call, capability, named_workspace(args->workspace_id),
                            [&](const WorkspaceRecord& workspace) {
                              // The waiting text names both the memory and its workspace; the
                              // time-out and denial entries name only the memory, in quotes.
                              return memory_texts(capability,
                                                  "Waiting for approval to " + std::string(verb) + " memory " +
                                                      in_single_quotes(args->memory_id) + " in " +
                                                      in_single_quotes(workspace.workspace_id),
                                                  in_single_quotes(args->memory_id));
                            },
                            {[&](const HarnessDb& db, const Roots& roots) {
                               // Only the forget call takes a reason. Both calls give a
                               // MemoryRecord, so one serializer serves them, and a store failure
                               // passes through as_json with its text unchanged.
                               Result<MemoryRecord> memory =
                                   promote ? with_db_promote_memory(db, args->workspace_id, args->memory_id, roots)
                                           : with_db_forget_memory(db, args->workspace_id, args->memory_id,
                                                                   args->reason, roots);
                               return as_json(std::move(memory), serialize_memory_record);
                             },
                             {}});
}

JsonValue run_recall(const ExecutorCall& call) {
  Result<RecallMemoryArgs> args = read_recall_memory_args(call.params);
  if (!args) return memory_call_failed(call, args.error());
  return run_harness_action(
      call, C::recall_memory, named_workspace(args->workspace_id), reading_texts(C::recall_memory, "recall memory for"),
      {[&](const HarnessDb& db, const Roots& roots) {
         return as_json(
             with_db_recall_memory(db, args->workspace_id, roots, args->memory_id, args->category, args->key),
             [](const std::optional<MemoryRecord>& memory) {
               // Finding no memory is not a failure: the call still succeeds, with JSON null as
               // its result.
               return memory ? serialize_memory_record(*memory) : JsonValue(nullptr);
             });
       },
       {}});
}

JsonValue run_search(const ExecutorCall& call) {
  Result<SearchMemoriesArgs> args = read_search_memories_args(call.params);
  if (!args) return memory_call_failed(call, args.error());
  // The filters are fixed before the user is asked, so the search that runs after approval is the
  // one the call requested; only the roots are computed anew.
  const MemorySearchQuery query{args->query, args->category, args->tag, args->include_archived, args->limit};
  return run_harness_action(call, C::search_memories, named_workspace(args->workspace_id),
                            reading_texts(C::search_memories, "search memories in"),
                            {[&](const HarnessDb& db, const Roots& roots) {
                               return as_json(with_db_search_memories(db, args->workspace_id, roots, query),
                                              convert_memory_records_to_json_array);
                             },
                             {}});
}

JsonValue run_list(const ExecutorCall& call) {
  Result<ListMemoriesArgs> args = read_list_memories_args(call.params);
  if (!args) return memory_call_failed(call, args.error());
  // Filled by position: before_seq goes ahead of after_seq, and exchanging them would reverse
  // which bound applies to which side of the page.
  const MemoryListQuery query{args->category, args->lifecycle_state, args->limit, args->before_seq, args->after_seq};
  return run_harness_action(
      call, C::list_memories, named_workspace(args->workspace_id), reading_texts(C::list_memories, "list memories in"),
      {[&](const HarnessDb& db, const Roots& roots) {
         return as_json(with_db_list_memories(db, args->workspace_id, roots, query), serialize_memory_page);
       },
       {}});
}

}  // namespace

JsonValue run_memory_action(const ExecutorCall& call, Capability capability) {
  switch (capability) {
    case C::remember_memory:
      return run_remember(call);
    case C::recall_memory:
      return run_recall(call);
    case C::search_memories:
      return run_search(call);
    case C::list_memories:
      return run_list(call);
    default:
      // Every capability without a case of its own lands here, and all but promote_memory then run
      // as a forget. A new memory action therefore needs its own case above, or it would archive a
      // memory instead.
      return run_on_memory(call, capability);
  }
}

}  // namespace tessarune
