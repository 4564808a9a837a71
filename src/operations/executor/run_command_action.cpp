/*
 * Takes a run_command call from its raw arguments to a finished run, gathering what it learns in
 * one ApprovedCommand. The checks fill in the folder, executable, fingerprint and risk level; the
 * decision stage shows these to the user; and run_approved_command compares them with the disk
 * again before starting anything. The order matters, because each step uses what the one before it
 * settled. Bad arguments are answered directly, while later refusals also go to the journal.
 */
#include "operations/executor/run_command_action.h"

#include <expected>
#include <utility>

#include "execution/command_line.h"
#include "execution/policy/command_policy.h"
#include "execution/policy/command_risk.h"
#include "execution/error_code_part.h"
#include "execution/programs/program_content.h"
#include "execution/run/run_policies.h"
#include "execution/programs/trusted_executable.h"
#include "execution/policy/working_directory.h"
#include "operations/executor/command_refusal.h"
#include "operations/executor/decision_stage.h"
#include "operations/executor/journal_write.h"
#include "operations/executor/result_envelope.h"
#include "operations/executor/run_approved_command.h"
#include "platform/canonical_path.h"
#include "records/json/field_writers.h"

namespace tessarune {
namespace {

// A check's refusal: its entry, and its code as the journal's reason.
CommandRefusal check_refusal(std::string activity, std::string error, std::string journal_cwd) {
  // The reason is derived from `error` before `error` is moved into the refusal; the other way
  // round it would be read from a moved-from string.
  CommandRefusal refusal;
  refusal.activity = std::move(activity);
  refusal.reason = error_code_part(error);
  refusal.error = std::move(error);
  refusal.journal_cwd = std::move(journal_cwd);
  return refusal;
}

// Becomes the error_details of the refusal, so the caller gets the searched locations and the hint
// as data and need not parse the message.
JsonValue not_found_details(const CommandNotFoundDetails& details) {
  JsonValue value = empty_json_object();
  insert_string_value_field(value, "program", details.program);
  insert_string_value_field(value, "platform", details.platform);
  insert_string_list_value_field(value, "searched_locations", details.searched_locations);
  insert_string_value_field(value, "hint", details.hint);
  return value;
}

ApprovalDetails approval_details(const ApprovedCommand& command) {
  ApprovalDetails details;
  details.command_line = command.command_line;
  details.resolved_binary = shown_path_text(command.executable);
  // Without a fingerprint the four binary fields keep their defaults, and the question identifies
  // the program by its path alone.
  if (command.fingerprint) {
    details.binary_sha256 = command.fingerprint->sha256;
    details.binary_size = command.fingerprint->size;
    details.binary_mtime = command.fingerprint->mtime;
    details.binary_inode = command.fingerprint->inode;
  }
  details.cwd = shown_path_text(command.working_directory);
  details.risk_level = std::string(command_risk_level_text(command.risk_level));
  // The limit as the request gave it; the effective one is worked out from the same value when the
  // command is run.
  details.timeout_secs = command.request.timeout_secs;
  return details;
}

DecisionTexts decision_texts(const ApprovedCommand& command) {
  const std::string& line = command.command_line;
  DecisionTexts texts;
  texts.group = ApprovalTextGroup::command;
  texts.blocked_prefix = "Blocked command '" + line + "': ";
  // Names the resolved file and the folder beside the typed command, since the same command line
  // can mean another program or act on other files elsewhere.
  texts.waiting = "Waiting for approval to run `" + line + "` (" + shown_path_text(command.executable) + ") in " +
                  shown_path_text(command.working_directory);
  texts.denied = "Denied command: `" + line + "`";
  texts.timed_out = "Approval timed out for command: `" + line + "`";
  return texts;
}

// The journal's status and reason for a decision that ends the call.
std::pair<EventStatus, std::string> journal_outcome_of(const DecisionStageResult& decision) {
  // Asked only for decisions that do not proceed, so the default stands for a refusal. A cancelled
  // question shares the denied status but keeps its own reason, and a lifecycle failure takes its
  // reason from the code in its error.
  switch (decision.outcome) {
    case DecisionOutcome::no_answer: return {EventStatus::timed_out, "APPROVAL_TIMEOUT"};
    case DecisionOutcome::cancelled: return {EventStatus::denied, "APPROVAL_CANCELLED"};
    case DecisionOutcome::lifecycle_failed: return {EventStatus::failed, error_code_part(decision.error.value_or(""))};
    default: return {EventStatus::denied, "USER_DENIED"};
  }
}

// The checks before the decision; the command to decide on, or the refused call's
// envelope.
std::expected<ApprovedCommand, JsonValue> check_before_decision(const ExecutorCall& call, RunCommandArgs args) {
  // `args` is read by every check below and moved into the command only at the end, so a new check
  // has to come before that move.
  ApprovedCommand command;
  command.workspace = path_journal_context(call, args.cwd);
  const CommandJournalContext context{command.workspace, args.command, args.args.size()};
  auto refuse = [&](const CommandRefusal& refusal) { return std::unexpected(refuse_command(call, context, refusal)); };

  // The folder comes first because the program is looked up relative to it. A refusal here
  // journals the folder as requested, as there is no checked one yet; later refusals use the
  // checked path.
  Result<std::filesystem::path> cwd = check_working_directory(args.cwd, call.effective_roots);
  if (!cwd) return refuse(check_refusal("Blocked command execution: " + cwd.error(), cwd.error(), args.cwd));
  command.working_directory = std::move(*cwd);
  const std::string cwd_text = path_display_text(command.working_directory);

  // Despite its name, this call returns the resolved executable on success and the not-found
  // details only on failure.
  auto resolved = build_command_not_found_error(args.command, command.working_directory);
  if (!resolved) {
    CommandRefusal refusal =
        check_refusal("Blocked command '" + args.command + "': " + resolved.error().message, resolved.error().message,
                      cwd_text);
    // Replaces the reason that check_refusal took from the message with the code the details
    // carry.
    refusal.reason = resolved.error().code;
    refusal.error_details = not_found_details(resolved.error());
    return refuse(refusal);
  }
  command.executable = std::move(*resolved);
  // Without a fingerprint the user is still asked; the run then checks the path only.
  if (Result<ExecutableFingerprint> fingerprint = fingerprint_executable(command.executable))
    command.fingerprint = std::move(*fingerprint);

  // The program judged by its text, its file's name and its content (git and gh by
  // what the file is), and so is every program a wrapper in the run starts.
  const JudgedCommand run{args.command, args.args, program_file_at(command.executable)};
  // Judged against the roots the call came with. The run repeats this check with the roots in
  // force after the decision, so passing here is needed but not final.
  auto level = check_run_policies(run, command.working_directory, call.effective_roots);
  if (!level) {
    const std::string& error = level.error().error;
    // Only the activity line differs between the two refusals; the error and the journal reason
    // are formed in the same way.
    if (level.error().check == PolicyCheck::arguments)
      return refuse(check_refusal("Blocked command argument: " + error, error, cwd_text));
    return refuse(check_refusal("Blocked dangerous command '" + args.command + "': " + error, error, cwd_text));
  }
  command.risk_level = level->level;
  // This is the display form, used in the question, the texts and the activity entries. The
  // program is started from the separate arguments in `request`, never by splitting this line.
  command.command_line = shown_command_line(args.command, args.args);
  command.request = std::move(args);
  return command;
}

}  // namespace

JsonValue run_command_action(const ExecutorCall& call) {
  Result<RunCommandArgs> args = read_run_command_args(call.params);
  // Answered without a journal event, since no command could be read that an event might describe.
  if (!args) return error_envelope(call.request_id, args.error());
  std::expected<ApprovedCommand, JsonValue> checked = check_before_decision(call, std::move(*args));
  if (!checked) return std::move(checked).error();
  ApprovedCommand command = std::move(*checked);

  DecisionRequest request;
  request.capability = Capability::run_command;
  request.target_path = command.working_directory;
  // The scope is the checked folder, not the text the request gave, so a grant is tied to the same
  // path the checks passed.
  request.grant_scope = GrantScope::directory(command.working_directory);
  request.details = approval_details(command);
  request.command = command.command_line;
  // Classified from the plain command line, not the display form in request.command, together with
  // the level the policies gave.
  request.command_risk = classify_command_risk(plain_command_line(command.request.command, command.request.args),
                                               command_risk_level_text(command.risk_level));
  // May wait for the user, so the disk and the settings can change before it returns; the
  // fingerprint taken earlier is what lets the run notice a replaced program.
  const DecisionStageResult decision = run_decision_stage(call, request, decision_texts(command));
  if (!decision.proceeds()) {
    // Journaled, but a warning of the journal stays out of these envelopes.
    const auto [status, reason] = journal_outcome_of(decision);
    journal_command_refusal(call, journal_context_of(command), status, reason,
                            path_display_text(command.working_directory));
    // Relies on every decision that does not proceed carrying an error text.
    return error_envelope(call.request_id, *decision.error);
  }
  // An allowed decision with a source shows that source's text; any other that proceeds shows
  // "approved_once", as in "Running `ls` (approved_once)".
  command.source = decision.outcome == DecisionOutcome::allowed && decision.source
                       ? std::string(decision_source_text(*decision.source))
                       : std::string("approved_once");
  return run_approved_command(call, command);
}

}  // namespace tessarune
