/*
 * Creates, overwrites and patches files along one road that checks the target twice, before the
 * user is asked and again afterwards. The complete new text and its preview are prepared first; a
 * MutationCall then takes the decision, locks the file, checks again, saves a snapshot, writes and
 * commits. That order matters: the snapshot has to exist before the write so that the change can
 * be undone, and the second check runs under the lock so that an undo of the same file cannot come
 * between check and write. A constant MutationTool selects the grant scope, the texts and the
 * result fields.
 */
#include "operations/executor/file_mutation_actions.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "harness/events/action_summaries.h"
#include "mutation/change_history_files.h"
#include "mutation/diff_preview.h"
#include "mutation/file_write.h"
#include "mutation/mutation_locks.h"
#include "mutation/mutation_steps.h"
#include "mutation/mutation_target.h"
#include "mutation/rollback_snapshot.h"
#include "mutation/structured_edits.h"
#include "operations/executor/decision_stage.h"
#include "operations/executor/file_arguments.h"
#include "operations/executor/journal_write.h"
#include "operations/executor/result_envelope.h"
#include "page_events/bridge_page_events.h"
#include "permissions/shown_text.h"
#include "platform/canonical_path.h"
#include "platform/runtime/operation_controls.h"
#include "platform/sha256.h"
#include "trust/effective_roots.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDash = " \xe2\x80\x94 ";  // " — "
// Compared with the start of a write error to tell a cancelled change from a failed one.
constexpr std::string_view kCancelledCode = "MUTATION_CANCELLED_BEFORE_COMMIT";
// A start that goes on without its data folder has no change history.
constexpr std::string_view kNoHistoryFolder =
    "ROLLBACK_SNAPSHOT_FAILED: Cannot create snapshot file: the data folder is not in use, so no change history is kept";

enum class MutationKind { create, write, patch };

// How each of the three names itself in its texts.
struct MutationTool {
  // The value the code branches on; the capability and the texts beside it are passed on or shown.
  MutationKind kind;
  Capability capability;
  std::string_view waiting_verb;        // "create", "overwrite", "patch"
  // Goes before the granted place, which is a folder for a creation: "Granted for session: create
  // in /w/src", but "Granted for session: write /w/src/a.txt".
  std::string_view session_verb;        // "create in", "write", "patch"
  std::string_view write_failure;       // the activity of a failed write
};

constexpr MutationTool kCreateFile{MutationKind::create, Capability::create_file, "create", "create in",
                                   "Create file failed: "};
constexpr MutationTool kWriteFile{MutationKind::write, Capability::write_file, "overwrite", "write", "Write failed: "};
constexpr MutationTool kPatchFile{MutationKind::patch, Capability::patch_file, "patch", "patch", "Patch write failed: "};

// What the call has settled before the decision.
struct PreparedChange {
  MutationTarget target;
  // The whole content to be written, fixed before the user is asked and not computed again after
  // the approval.
  std::string new_text;
  DiffPreview preview;
  // The digest the revalidation compares: the agent's, or for write_file without
  // one the content the user was shown.
  std::optional<std::string> expected_sha256;
  // write_file: the digest of the content read before the decision; patch_file: the
  // agent's expected digest.
  std::optional<std::string> before_sha256;
};

// One mutation from its first check to its envelope. It keeps references to the call and the tool,
// so both must outlive it; the tools are constants, and the call lives in the executor while the
// action runs.
class MutationCall {
 public:
  // The journal context is built from the member requested_, not from the moved-from parameter.
  // This relies on requested_ being declared before context_, since members are initialized in
  // declaration order.
  MutationCall(const ExecutorCall& call, const MutationTool& tool, std::string requested)
      : call_(call), tool_(tool), requested_(std::move(requested)), context_(path_journal_context(call, requested_)) {}

  std::string tool_name() const { return std::string(capability_name(tool_.capability)); }
  const std::string& requested() const { return requested_; }
  const ProtectedLocations& protected_places() const { return protected_; }

  // A refusal before the target is known or before the decision.
  JsonValue blocked(std::string_view reason, std::string_view summary_reason, std::string error) {
    // The page entry carries the path, as in "Blocked write_file: /w/a.txt — exceeds 1 MB limit",
    // while the journal summary leaves it out because the event holds it as its target.
    emit_call_activity(call_, "error", "Blocked " + tool_name() + ": " + requested_ + std::string(kDash) + std::string(reason));
    journal(EventStatus::denied, requested_, "Blocked " + tool_name() + ": " + std::string(summary_reason));
    return error_envelope(call_.request_id, std::move(error));
  }
  // Ends the call with no activity entry and no journal event, as for a target file that does not
  // exist.
  JsonValue envelope_only(std::string error) const { return error_envelope(call_.request_id, std::move(error)); }
  // An "error" entry, a journal event with the same text, and the envelope.
  JsonValue failed(EventStatus status, const std::string& target, std::string text, std::string error) {
    // The text is copied for the page first and moved into the journal afterwards; the order
    // cannot be swapped.
    emit_call_activity(call_, "error", text);
    journal(status, target, std::move(text));
    return error_envelope(call_.request_id, std::move(error));
  }

  // Used before and after the decision with the same requested path, so that both checks apply the
  // same rules; the roots and the expected digest are what may differ between them.
  Result<MutationTarget> check_target(const std::vector<std::string>& roots,
                                      const std::optional<std::string>& expected) const {
    return check_creatable_file(requested_, roots, tool_.kind != MutationKind::create, expected, protected_);
  }

  JsonValue decide_and_write(PreparedChange change);

 private:
  // Writes one mutation event. The change id and both digests are filled in just when a committed
  // change is given, so refusals and failures carry none. The returned text is used on success as
  // the envelope's warning; the other callers ignore it.
  std::optional<std::string> journal(EventStatus status, std::string target, std::string summary,
                                     std::optional<ChangeRecord> change = std::nullopt,
                                     std::optional<std::string> before = std::nullopt) {
    ActionJournalEntry entry;
    entry.kind = EventKind::mutation;
    entry.status = status;
    entry.target_refs = {std::move(target)};
    entry.summary = std::move(summary);
    if (change) {
      entry.change_id = change->change_id;
      entry.before_sha256 = std::move(before);
      entry.after_sha256 = change->after_sha256;
    }
    return journal_call_outcome(call_, context_, std::move(entry));
  }

  fs::path grant_folder(const fs::path& target) const { return target.parent_path(); }

  DecisionRequest decision_request(const PreparedChange& change) const {
    DecisionRequest request;
    request.capability = tool_.capability;
    request.target_path = change.target.path;
    // An allow_session answer to creating /w/src/a.txt covers the folder /w/src, while one to
    // overwriting or patching that file covers exactly the file.
    request.grant_scope = tool_.kind == MutationKind::create ? GrantScope::directory(grant_folder(change.target.path))
                                                             : GrantScope::exact_path(change.target.path);
    request.details.diff_preview = change.preview.text;
    request.details.added_lines = change.preview.added_lines;
    request.details.removed_lines = change.preview.removed_lines;
    // Bytes of the complete new content, not of the difference: a one-line patch of a large file
    // shows the large size.
    request.details.change_size_bytes = change.new_text.size();
    return request;
  }

  DecisionTexts texts(const PreparedChange& change) const {
    const std::string target = shown_path_text(change.target.path);
    const std::string name = tool_name();
    DecisionTexts texts;
    texts.group = ApprovalTextGroup::file_tool;
    texts.blocked_prefix = "Blocked " + name + ": ";
    texts.waiting = "Waiting for approval to " + std::string(tool_.waiting_verb) + " " + target;
    texts.waiting_target = target;
    texts.approved_once = "Approved once: " + name + " " + target;
    // Names the same place that decision_request puts into the grant scope; the two must change
    // together.
    texts.granted_for_session =
        "Granted for session: " + std::string(tool_.session_verb) + " " +
        (tool_.kind == MutationKind::create ? shown_path_text(grant_folder(change.target.path)) : target);
    texts.denied = "Denied by user: " + name + " " + target;
    texts.timed_out = "Approval timed out after 60s for " + name + " " + target;
    return texts;
  }

  // Adds the journal event for a call that ends at the decision; the stage has already emitted the
  // activity entries. The target is the path as requested.
  JsonValue end_at_decision(const DecisionStageResult& decision) {
    static constexpr std::string_view kDeniedPrefix = "USER_DENIED: ";
    const std::string name = tool_name();
    switch (decision.outcome) {
      case DecisionOutcome::policy_denied:
        // The judge's message is the error without its prefix: "USER_DENIED: no writes" is
        // journaled with "no writes". substr would throw on an error shorter than the prefix, so
        // this depends on the form the stage gives to policy denials.
        journal(EventStatus::denied, requested_, "Blocked " + name + ": " + decision.error->substr(kDeniedPrefix.size()));
        break;
      case DecisionOutcome::user_denied: journal(EventStatus::denied, requested_, "Denied " + name + " by user"); break;
      case DecisionOutcome::no_answer: journal(EventStatus::timed_out, requested_, "Approval timed out for " + name); break;
      // Takes the outcomes without a text of their own, such as a lifecycle failure after an
      // approval, and journals the stage's error as it is.
      default: journal(EventStatus::failed, requested_, *decision.error); break;
    }
    return error_envelope(call_.request_id, *decision.error);
  }

  // The temporary file carries the change id's digits, so that the next start can
  // remove it when a crash comes before the rename. Around the rename: the file must
  // still hold what the snapshot saved (nobody wrote it since the check), then the
  // durable operation's boundary is crossed.
  WriteGuard write_guard(const RollbackSnapshot& snapshot) const {
    // The guard holds copies of the snapshot's values, so it stays valid when the snapshot is
    // later moved into the commit.
    WriteGuard guard;
    guard.temp_id = snapshot.change_id.substr(kChangeIdPrefix.size());
    guard.temp_written = [] { reached_mutation_step(MutationStep::temp_written); };
    guard.unchanged_sha256 = snapshot.before_sha256;
    // Absent when no durable operation is running; the hooks then skip the boundary. They capture
    // it by value and so do not depend on this local variable.
    std::optional<MutationBoundary> boundary = current_mutation_boundary();
    // An error from the boundary is returned from the hook, before the rename has put the new
    // content in place.
    guard.before_rename = [boundary]() -> Result<void> {
      if (boundary) TRY_STATUS(commit_mutation_boundary(*boundary));
      return {};
    };
    // The boundary is marked as written here and not earlier, because the new content is in place
    // just from the rename on.
    guard.after_rename = [boundary] {
      if (boundary) mark_mutation_written(*boundary);
      reached_mutation_step(MutationStep::renamed);
    };
    return guard;
  }

  // Builds the activity entry, the journal summary and the result for a committed change. A
  // creation with 4 added lines and 120 bytes reads "Created /w/a.txt (+4 lines, 120 bytes)"; a
  // patch with 3 added lines and 1 removed reads "Patched /w/a.txt (+3 -1 lines)".
  JsonValue succeeded(const PreparedChange& change, const ChangeRecord& record) {
    const std::string target = path_display_text(change.target.path);
    const std::string bytes = std::to_string(change.new_text.size()) + " bytes";
    const std::string added = std::to_string(change.preview.added_lines);
    const std::string removed = std::to_string(change.preview.removed_lines);
    const std::string after = sha256_hex(change.new_text);
    std::string activity;
    // Stays absent for a creation, whose journal summary therefore gets no detail.
    std::optional<std::string> detail;
    JsonValue result = JsonValue::object();
    result["path"] = target;
    result["change_id"] = record.change_id;
    switch (tool_.kind) {
      case MutationKind::create:
        activity = "Created " + target + " (+" + added + " lines, " + bytes + ")";
        result["created"] = true;
        result["bytes_written"] = change.new_text.size();
        result["sha256"] = after;
        break;
      case MutationKind::write:
        activity = "Wrote " + target + " (" + bytes + ")";
        detail = bytes;
        result["modified"] = true;
        result["bytes_written"] = change.new_text.size();
        // Writes and patches both set this digest before the decision, so the empty text is just a
        // fallback for an absent value.
        result["before_sha256"] = change.before_sha256.value_or(std::string());
        result["after_sha256"] = after;
        break;
      case MutationKind::patch:
        activity = "Patched " + target + " (+" + added + " -" + removed + " lines)";
        detail = "+" + added + " -" + removed + " lines";
        result["patched"] = true;
        result["before_sha256"] = change.before_sha256.value_or(std::string());
        result["after_sha256"] = after;
        result["added_lines"] = change.preview.added_lines;
        result["removed_lines"] = change.preview.removed_lines;
        break;
    }
    emit_tool_activity(call_.events, "write", std::move(activity), capability_name(tool_.capability), target,
                       record.change_id);
    std::string summary = format_action_summary(tool_name(), journal_target_text(context_, target), detail);
    // The file is already changed at this point, so a journal problem is passed on as a warning in
    // a success envelope and does not turn the answer into an error.
    std::optional<std::string> warning =
        journal(EventStatus::succeeded, target, std::move(summary), record, change.before_sha256);
    // Emitted last, so the state is taken after the change was committed and the journal write was
    // tried.
    emit_call_state(call_);
    return success_envelope(call_.request_id, std::move(result), std::move(warning));
  }

  const ExecutorCall& call_;
  const MutationTool& tool_;
  // Must stay declared before context_, whose initializer reads it.
  std::string requested_;
  RequestWorkspaceContext context_;
  ProtectedLocations protected_ = ProtectedLocations::of_current_user();
};

// Takes a prepared change through the approval and onto the disk. The user may take long to
// answer, so the roots and the target found before the decision are not relied on afterwards; both
// are determined again.
JsonValue MutationCall::decide_and_write(PreparedChange change) {
  DecisionStageResult decision = run_decision_stage(call_, decision_request(change), texts(change));
  if (!decision.proceeds()) return end_at_decision(decision);

  // The roots again, as they are now: a root removed while the user decided counts.
  const std::vector<std::string> roots = list_effective_roots(current_config(call_.context).allowed_roots);
  // An undo of this file waits until the change is committed (and this waits for it).
  std::unique_lock<std::mutex> file_lock = lock_file_mutation(change.target.path);
  // If the user was shown content with digest X and the file now has digest Y, the change is
  // refused here. A creation has no expected digest to compare.
  Result<MutationTarget> again = check_target(roots, change.expected_sha256);
  if (!again) {
    // The lock is released before a failure is told to the page and the journal, so other changes
    // of the file need not wait for that. The same holds for the failures below.
    file_lock.unlock();
    std::string text = "Post-approval revalidation failed: " + again.error();
    return failed(EventStatus::failed, requested_, std::move(text), again.error());
  }
  // A file that disappeared during the wait is not created anew by an overwrite or a patch. The
  // lock is released by its destructor on this return.
  if (tool_.kind != MutationKind::create && !again->current_content)
    return envelope_only("FILE_NOT_FOUND: Target file does not exist");
  // From here on the snapshot, the write and the report use the path that the second check
  // returned.
  change.target.path = again->path;

  const std::string target = path_display_text(change.target.path);
  // Without the data folder no change can be undone, so none is made.
  if (!call_.context.history_dir) {
    file_lock.unlock();
    const std::string error = std::string(kNoHistoryFolder);
    return failed(EventStatus::failed, target, "Snapshot preparation failed: " + error, error);
  }
  const fs::path& history_dir = *call_.context.history_dir;
  // Saves the content read by the second check, under the lock. The line counts come from the
  // preview the user was shown.
  Result<RollbackSnapshot> snapshot =
      snapshot_before_mutation(history_dir, tool_name(), change.target.path, again->current_content, change.new_text,
                               change.preview.added_lines, change.preview.removed_lines);
  if (!snapshot) {
    file_lock.unlock();
    return failed(EventStatus::failed, target, "Snapshot preparation failed: " + snapshot.error(), snapshot.error());
  }

  const WriteGuard guard = write_guard(*snapshot);
  // Creating and overwriting go through different functions but take the same guard, so the hooks
  // around the rename are supplied to both.
  Result<void> written = tool_.kind == MutationKind::create ? create_new_file(change.target.path, change.new_text, guard)
                                                           : write_file_atomic(change.target.path, change.new_text, guard);
  if (!written) {
    // The write failed, so the snapshot has no change to undo. It is discarded while the lock is
    // still held.
    discard_rollback_snapshot(*snapshot);
    file_lock.unlock();
    // The cancellation code at the start of the error changes just the journal status; the
    // activity text and the envelope keep the complete error either way.
    const EventStatus status = written.error().starts_with(kCancelledCode) ? EventStatus::cancelled : EventStatus::failed;
    return failed(status, target, std::string(tool_.write_failure) + written.error(), written.error());
  }
  // The snapshot is moved into the change history and must not be used after this line. The lock
  // is still held, so an undo cannot start before the change is recorded.
  Result<ChangeRecord> committed = commit_mutation(history_dir, std::move(*snapshot));
  // The change is settled: the journal and the page are told without the lock.
  file_lock.unlock();
  if (!committed)
    return failed(EventStatus::failed, target, "Rollback snapshot commit failed: " + committed.error(), committed.error());
  return succeeded(change, *committed);
}

// Shared by creating and overwriting. The content is checked before the target, so an oversized or
// binary text is refused without looking at the file.
JsonValue run_content_mutation(const ExecutorCall& call, const MutationTool& tool) {
  const FileContentArgs args = read_file_content_args(call.params);
  MutationCall mutation(call, tool, args.path);
  // The size is counted in bytes, and content of exactly the limit passes.
  if (args.content.size() > kMutationSizeLimit)
    return mutation.blocked("exceeds 1 MB limit", "exceeds 1 MB limit", "WRITE_TOO_LARGE: Content exceeds 1 MB limit");
  // std::string keeps embedded NUL bytes, so the search covers the whole content and does not stop
  // at the first one.
  if (args.content.find('\0') != std::string::npos)
    return mutation.blocked("NUL bytes detected", "NUL bytes detected",
                            "UNSUPPORTED_ENCODING: Binary/NUL-containing files are blocked");
  const bool creating = tool.kind == MutationKind::create;
  // A digest sent along with create_file is ignored.
  const std::optional<std::string> expected = creating ? std::nullopt : args.expected_sha256;
  Result<MutationTarget> target = mutation.check_target(call.effective_roots, expected);
  if (!target) return mutation.blocked(target.error(), target.error(), target.error());
  if (!creating && !target->current_content) return mutation.envelope_only("FILE_NOT_FOUND: Target file does not exist");

  PreparedChange change;
  // A creation is compared with the empty text when there is no current content.
  change.preview = build_diff_preview(target->current_content.value_or(std::string()), args.content);
  if (!creating) {
    change.before_sha256 = sha256_hex(*target->current_content);
    // What the user approves is a change of the content they were shown.
    change.expected_sha256 = expected.value_or(*change.before_sha256);
  }
  change.new_text = args.content;
  // Moved after the preview and the digest have been taken, since both read the target's current
  // content.
  change.target = std::move(*target);
  return mutation.decide_and_write(std::move(change));
}

}  // namespace

JsonValue run_create_file(const ExecutorCall& call) { return run_content_mutation(call, kCreateFile); }

JsonValue run_write_file(const ExecutorCall& call) { return run_content_mutation(call, kWriteFile); }

// Differs from the other two in computing the new text from the current content. Unreadable or
// empty edits are refused before a MutationCall exists and so leave no journal event.
JsonValue run_patch_file(const ExecutorCall& call) {
  Result<PatchFileArgs> args = read_patch_file_args(call.params);
  if (!args) return error_envelope(call.request_id, args.error());
  MutationCall mutation(call, kPatchFile, args->path);
  // The expected digest is passed on even when it is empty, unlike in write_file, where an absent
  // digest means no comparison at this point.
  Result<MutationTarget> target = mutation.check_target(call.effective_roots, args->expected_sha256);
  if (!target) return mutation.blocked(target.error(), target.error(), target.error());
  if (!target->current_content) return mutation.envelope_only("FILE_NOT_FOUND: Target file does not exist");

  // The edits are applied here once, before the approval. The result can be written later because
  // the second check compares the file with the same digest.
  Result<std::string> patched = apply_structured_edits(*target->current_content, args->edits);
  if (!patched) {
    std::string text = "Patch error for " + args->path + ": " + patched.error();
    // Edits that cannot be applied are journaled as failed, not as denied: no rule or user refused
    // the call.
    return mutation.failed(EventStatus::failed, args->path, std::move(text), patched.error());
  }
  // Checked on the result because small edits can still push a file over the limit. Exactly the
  // limit passes, and a refusal leaves no journal event.
  if (patched->size() > kMutationSizeLimit) return mutation.envelope_only("WRITE_TOO_LARGE: Patched content exceeds 1 MB");

  PreparedChange change;
  change.preview = build_diff_preview(*target->current_content, *patched);
  change.expected_sha256 = args->expected_sha256;
  change.before_sha256 = args->expected_sha256;
  // Moved after the preview has read it; the preview would otherwise be built from a moved-from
  // text.
  change.new_text = std::move(*patched);
  change.target = std::move(*target);
  return mutation.decide_and_write(std::move(change));
}

}  // namespace tessarune
