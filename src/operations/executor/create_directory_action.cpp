/*
 * Makes one directory after two separate gates: the path must lie inside the filesystem authority,
 * and the decision stage must let the call proceed. The authority check comes first, so the user
 * is not asked about a path that would be refused anyway. The same authority and protected
 * locations are then handed to the operation that makes the directory. Path refusals, failures and
 * successes are journalled under one context, worked out from the path as sent.
 */
#include "operations/executor/create_directory_action.h"

#include <filesystem>
#include <optional>
#include <string>

#include "mutation/create_directory.h"
#include "operations/executor/decision_stage.h"
#include "operations/executor/file_arguments.h"
#include "operations/executor/journal_write.h"
#include "operations/executor/result_envelope.h"
#include "permissions/shown_text.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// The trust scope's authority when one is installed, else the effective roots made
// canonical; none when they cannot be.
std::optional<AuthorityScope> filesystem_authority(const ExecutorCall& call) {
  // An installed trust scope wins outright; the effective roots are not added to it.
  if (std::optional<TrustScope> scope = current_trust_scope()) return std::move(scope->authority);
  auto roots = resolve_scope_roots(call.effective_roots);
  if (!roots) return std::nullopt;
  AuthorityScope authority;
  authority.roots = std::move(*roots);
  authority.sandbox_scope = SandboxScope::allowed_roots;
  return authority;
}

// Files one mutation event with a single target; callers choose the status and the summary.
std::optional<std::string> journal(const ExecutorCall& call, const RequestWorkspaceContext& context, EventStatus status,
                                   std::string target, std::string summary) {
  ActionJournalEntry entry;
  entry.kind = EventKind::mutation;
  entry.status = status;
  entry.target_refs = {std::move(target)};
  entry.summary = std::move(summary);
  return journal_call_outcome(call, context, std::move(entry));
}

}  // namespace

JsonValue run_create_directory(const ExecutorCall& call) {
  Result<CreateDirectoryArgs> args = read_create_directory_args(call.params);
  if (!args) {
    emit_call_activity(call, "error", "Blocked create_directory: " + args.error());
    return error_envelope(call.request_id, args.error());
  }
  // Worked out before the path is judged, because the refusal below is journalled under it too.
  const RequestWorkspaceContext context = path_journal_context(call, args->path);
  std::optional<AuthorityScope> authority = filesystem_authority(call);
  if (!authority) return error_envelope(call.request_id, "SCOPE_CONFIG_INVALID: No active filesystem authority for create_directory");
  const ProtectedLocations protected_places = ProtectedLocations::of_current_user();
  if (auto inside = authorise_directory_path(*authority, args->path, protected_places); !inside) {
    std::string text = "Blocked create_directory: " + inside.error();
    emit_call_activity(call, "error", text);
    journal(call, context, EventStatus::denied, args->path, std::move(text));
    return error_envelope(call.request_id, inside.error());
  }

  DecisionRequest request;
  request.capability = Capability::create_directory;
  const fs::path requested(args->path);
  request.target_path = requested;
  // A grant covers the parent, so approving /work/a/new for the session grants /work/a and can
  // serve its siblings. A root such as / is its own parent, and a bare name such as new has none;
  // both are used as they are.
  request.grant_scope = GrantScope::directory(requested.has_parent_path() && requested != requested.root_path()
                                                  ? requested.parent_path()
                                                  : requested);
  // This drops only the state sent at the end of the stage. When the user has to be asked, the
  // wait still sends the state before and after it.
  request.emit_state_at_end = false;
  DecisionTexts texts;
  texts.group = ApprovalTextGroup::file_tool;
  texts.waiting = "Waiting for approval to create directory " + shown_text(args->path);
  DecisionStageResult decision = run_decision_stage(call, request, texts);
  // A call stopped by the decision ends here without a journal event from this action.
  if (!decision.proceeds()) return error_envelope(call.request_id, *decision.error);

  // The wait may have been long, so the path is passed with the authority again instead of relying
  // on the earlier check's result.
  Result<CreatedDirectory> made = execute_create_directory(*authority, args->path, args->recursive, protected_places);
  if (!made) {
    std::string text = "create_directory failed: " + made.error();
    emit_call_activity(call, "error", text);
    journal(call, context, EventStatus::failed, args->path, std::move(text));
    return error_envelope(call.request_id, made.error());
  }
  emit_call_activity(call, "info", "Created directory authority result: " + made->path);
  // A directory that was already there counts as success, and the summary tells the two cases
  // apart. The target is the path the operation returned; the failure branch has only the path as
  // sent.
  journal(call, context, EventStatus::succeeded, made->path, made->created ? "Created directory" : "Directory already existed");
  JsonValue result = JsonValue::object();
  result["path"] = made->path;
  result["created"] = made->created;
  result["already_existed"] = made->already_existed;
  return success_envelope(call.request_id, std::move(result), std::nullopt);
}

}  // namespace tessarune
