#include "operations/executor/run_approved_command.h"

#include <expected>
#include <utility>

#include "execution/policy/gh_policy.h"
#include "execution/policy/git_command_options.h"
#include "execution/git/git_diff_arguments.h"
#include "execution/git/git_driver_settings.h"
#include "execution/git/git_plain_repository_check.h"
#include "execution/git/git_subcommand.h"
#include "execution/github_host.h"
#include "execution/run/run_command_environment.h"
#include "execution/runner/run_command_process.h"
#include "execution/runner/run_confinement.h"
#include "execution/run/run_policies.h"
#include "execution/runner/sandbox_folders.h"
#include "execution/programs/trusted_executable.h"
#include "execution/programs/trusted_programs.h"
#include "execution/policy/working_directory.h"
#include "harness/events/action_summaries.h"
#include "mutation/allowed_roots.h"
#include "operations/executor/command_refusal.h"
#include "operations/executor/journal_write.h"
#include "operations/executor/result_envelope.h"
#include "platform/canonical_path.h"
#include "platform/runtime/operation_controls.h"
#include "trust/effective_roots.h"

namespace tessarune {
namespace {

// What the revalidation settled: the folder and the file the program runs with.
struct Revalidated {
  std::filesystem::path cwd;
  std::optional<FolderIdentity> cwd_identity;  // the folder the check found there
  ExecutableToRun executable;
  std::filesystem::path allowed_root;  // the canonical root that holds `cwd`
  RunProgramKind program = RunProgramKind::other;
  bool authenticated_git = false;
  // The program is the system's git or gh itself: the user's token may go to it.
  bool token_allowed = false;
  // git only: the settings that leave the drivers its configuration defines no command.
  std::vector<GitConfigSetting> git_settings;
  // git without a token: what its check read, taken again right before git starts
  // with the same listing.
  std::optional<std::string> git_fingerprint;
  // The listings' git: the system's, whose descriptor `git_listing` borrows.
  std::shared_ptr<const TrustedProgram> listing_git;
  ChildCommand git_listing;
  // The arguments the program starts with (git's with its own diff kept), and the
  // name it starts under.
  std::vector<std::string> args;
  std::string argv0;
};

// A refusal after the decision: journalled as failed under its own reason.
CommandRefusal post_approval_refusal(std::string activity, std::string error, std::string reason,
                                     std::string journal_cwd) {
  CommandRefusal refusal;
  refusal.activity = std::move(activity);
  refusal.error = std::move(error);
  refusal.status = EventStatus::failed;
  refusal.reason = std::move(reason);
  refusal.journal_cwd = std::move(journal_cwd);
  return refusal;
}

ApprovedExecutable approved_executable(const ApprovedCommand& command) {
  ApprovedExecutable approved;
  approved.path = command.executable;
  if (command.fingerprint) {
    approved.sha256 = command.fingerprint->sha256;
    approved.size = command.fingerprint->size;
    approved.mtime = command.fingerprint->mtime;
    approved.inode = command.fingerprint->inode;
  }
  return approved;
}

// "["a", "b"]": the arguments in list notation.
std::string listed(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) text += (i == 0 ? "\"" : ", \"") + args[i] + "\"";
  return text + "]";
}

// The name the program starts under: git's and gh's own where their treatment
// applies (a link such as "git-upload-pack" to git picks no other command of git's
// by its name), else the path the request found it at.
std::string start_name(std::string_view command, ToolIdentity tool) {
  if (gets_git_treatment(tool)) return "git";
  if (gets_gh_treatment(tool)) return "gh";
  return program_found_at(command);
}

struct GitRunCheck {
  std::vector<GitConfigSetting> settings;
  std::optional<std::string> fingerprint;  // plain runs only
};

// A git run's repository, checked as its kind asks (an authenticated shape: the
// whole validation, twice; any other run: everything it reads of the repository),
// then the drivers its configuration defines; the refusal's error text on failure.
Result<GitRunCheck> check_git_run(const RunCommandArgs& args, const std::filesystem::path& cwd,
                                  const ChildCommand& listing, const std::vector<std::string>& roots,
                                  bool authenticated) {
  GitRunCheck checked;
  if (authenticated) {
    const AuthenticatedGitTarget target = TRY(check_git_subcommand(args.args, cwd, roots));
    TRY_STATUS(revalidate_git_repository(target, cwd, roots));
  } else {
    checked.fingerprint = TRY(check_plain_git_repository(cwd, roots, listing));
  }
  checked.settings = TRY(read_git_driver_settings(listing));
  return checked;
}

// The same with the system's git as the listings' program: they are the app's own
// runs, outside the sandbox. The listing is kept in `run` for the check again
// before git starts.
Result<GitRunCheck> check_git_run_listed_by_system_git(const RunCommandArgs& args, const std::filesystem::path& cwd,
                                                       const std::vector<std::string>& roots, Revalidated& run) {
  run.listing_git = trusted_program(TrustedTool::git);
  if (!run.listing_git)
    return fail("SECURITY_BLOCKED", "Cannot read the git configuration: the system's git is not available");
  run.git_listing = trusted_program_command(*run.listing_git, {}, cwd, build_git_listing_env(run.allowed_root));
  return check_git_run(args, cwd, run.git_listing, roots, run.authenticated_git);
}

// The check of a plain git run taken again just before git starts: what runs is what
// was checked.
Result<void> recheck_git_run(const Revalidated& run, const std::vector<std::string>& roots) {
  if (!run.git_fingerprint) return {};
  const std::string fresh = TRY(check_plain_git_repository(run.cwd, roots, run.git_listing));
  if (fresh != *run.git_fingerprint)
    return fail("SECURITY_BLOCKED", "Git repository configuration changed after validation (TOCTOU detected)");
  return {};
}

// Every check again, against the disk and the settings as they are now: the user
// may have removed a root, and the folder or the program may have changed, while
// the question was open.
std::expected<Revalidated, JsonValue> revalidate(const ExecutorCall& call, const ApprovedCommand& command) {
  const RunCommandArgs& args = command.request;
  const CommandJournalContext context = journal_context_of(command);
  auto refuse = [&](const CommandRefusal& refusal) { return std::unexpected(refuse_command(call, context, refusal)); };
  const std::vector<std::string> roots = list_effective_roots(current_config(call.context).allowed_roots);
  Result<std::filesystem::path> cwd = check_working_directory(args.cwd, roots);
  if (!cwd)
    return refuse(post_approval_refusal("Post-approval CWD check failed: " + cwd.error(), cwd.error(),
                                        "TOCTOU_CWD_BLOCKED", args.cwd));
  const std::string cwd_text = path_display_text(*cwd);
  std::optional<FolderIdentity> cwd_identity = folder_identity_at(*cwd);
  Result<ExecutableToRun> executable = open_executable_unchanged(approved_executable(command), args.command, *cwd);
  if (!executable)
    return refuse(post_approval_refusal("Post-approval binary check failed: " + executable.error(),
                                        executable.error(), "TOCTOU_BINARY_BLOCKED", cwd_text));
  // The program, and every program its wrappers start, judged again.
  const JudgedCommand run{args.command, args.args, executable->program};
  auto judged = check_run_policies(run, *cwd, roots);
  if (!judged)
    return refuse(post_approval_refusal("Post-approval argument check failed: " + judged.error().error,
                                        judged.error().error, "TOCTOU_ARGUMENT_BLOCKED", cwd_text));
  // git's and gh's treatment goes by what the file that runs is, never by its name.
  const ToolIdentity tool = executable->program.tool;
  if (gets_gh_treatment(tool) && !check_gh_subcommand(args.args))
    return refuse(post_approval_refusal("Security blocked: gh command not on allowlist or targets non-github host",
                                        "SECURITY_BLOCKED: The 'gh " + listed(args.args) +
                                            "' command is not on the permitted allowlist or targets a non-" +
                                            std::string(kGithubHost) + " host",
                                        "SECURITY_BLOCKED", cwd_text));
  Revalidated revalidated;
  revalidated.allowed_root = find_containing_root(*cwd, canonicalize_roots(roots)).value_or(*cwd);
  revalidated.token_allowed = may_carry_token(tool);
  if (gets_gh_treatment(tool)) revalidated.program = RunProgramKind::gh;
  // git started by a wrapper gets git's restrictions too (never the token).
  if (judged->runs("git")) revalidated.program = RunProgramKind::git;
  revalidated.args = args.args;
  if (gets_git_treatment(tool)) revalidated.authenticated_git = is_authenticated_git_run(args.args, *cwd, roots);
  if (revalidated.program == RunProgramKind::git) {
    Result<GitRunCheck> checked = check_git_run_listed_by_system_git(args, *cwd, roots, revalidated);
    if (!checked)
      return refuse(post_approval_refusal("Security blocked: " + checked.error(), checked.error(),
                                          "SECURITY_BLOCKED", cwd_text));
    revalidated.git_settings = std::move(checked->settings);
    revalidated.git_fingerprint = std::move(checked->fingerprint);
  }
  if (gets_git_treatment(tool))
    revalidated.args = git_arguments_with_own_receive_pack(git_arguments_without_diff_programs(args.args));
  revalidated.argv0 = start_name(args.command, tool);
  revalidated.cwd = std::move(*cwd);
  revalidated.cwd_identity = cwd_identity;
  revalidated.executable = std::move(*executable);
  return revalidated;
}

}  // namespace

JsonValue run_approved_command(const ExecutorCall& call, const ApprovedCommand& command) {
  std::expected<Revalidated, JsonValue> revalidated = revalidate(call, command);
  if (!revalidated) return std::move(revalidated).error();
  const RunCommandArgs& args = command.request;

  RunCommandEnvironment environment = prepare_run_environment(
      {revalidated->program, revalidated->authenticated_git, revalidated->token_allowed, revalidated->allowed_root,
       args.env, std::move(revalidated->git_settings)});
  const std::vector<std::string> roots = list_effective_roots(current_config(call.context).allowed_roots);
  if (Result<void> rechecked = recheck_git_run(*revalidated, roots); !rechecked)
    return refuse_command(call, journal_context_of(command),
                          post_approval_refusal("Security blocked: " + rechecked.error(), rechecked.error(),
                                                "SECURITY_BLOCKED", path_display_text(revalidated->cwd)));
  emit_call_activity(call, "exec", "Running `" + command.command_line + "` (" + command.source + ")");

  CommandProcessRequest request;
  request.program = args.command;
  request.executable = revalidated->executable.program.path;
  if (revalidated->executable.start_from_descriptor) request.executable_fd = revalidated->executable.file.get();
  else request.program_file_fd = revalidated->executable.file.get();
  request.argv0 = std::move(revalidated->argv0);
  request.args = std::move(revalidated->args);
  request.cwd = revalidated->cwd;
  request.environment = std::move(environment.variables);
  request.time_limit_secs = effective_time_limit_secs(args.timeout_secs);
  request.redaction = std::move(environment.redaction);
  if (std::optional<OperationControls> controls = current_operation_controls()) request.cancellation = controls->token;
  request.confinement = confinement_for_call(list_effective_roots(current_config(call.context).allowed_roots));
  request.confinement->fixed_roots = fixed_roots_of(current_config(call.context).allowed_roots, harness_db_handle(call.context));
  if (revalidated->cwd_identity) request.confinement->judged[revalidated->cwd] = *revalidated->cwd_identity;
  // Under the device scope the sandbox's /tmp is its own: the working folder and the
  // Allowed Roots, which may lie in the host's /tmp, are bound again over it.
  if (request.confinement->whole_device) {
    request.confinement->writable_roots.push_back(revalidated->cwd);
    for (std::filesystem::path& root : canonicalize_roots(current_config(call.context).allowed_roots))
      request.confinement->writable_roots.push_back(std::move(root));
  }
  // gh's private configuration folder lives in the host's temporary folder.
  if (environment.gh_config) request.confinement->writable_roots.push_back(environment.gh_config->path());
  Result<CommandRunResult> run = run_command_process(request);

  const std::string cwd_text = path_display_text(revalidated->cwd);
  ActionJournalEntry entry;
  entry.kind = EventKind::execution;
  std::optional<std::string> relative_cwd;
  if (command.workspace.workspace_root) {
    entry.target_refs = {cwd_text};
    relative_cwd = relativize_path(cwd_text, *command.workspace.workspace_root);
  }
  if (!run) {
    emit_call_activity(call, "error", "Command `" + command.command_line + "` failed: " + run.error());
    entry.status = run.error().starts_with("EXEC_CANCELLED") ? EventStatus::cancelled : EventStatus::failed;
    entry.summary = format_command_executed_summary(args.command, args.args.size(), std::nullopt, 0, relative_cwd);
    std::optional<std::string> warning = journal_call_outcome(call, command.workspace, std::move(entry));
    return error_envelope(call.request_id, run.error(), std::move(warning));
  }
  const std::string exit_text = run->exit_code ? std::to_string(*run->exit_code) : std::string("killed");
  emit_call_activity(call, "exec",
                     "`" + command.command_line + "` finished (exit " + exit_text + ", " +
                         std::to_string(run->duration_ms) + "ms)");
  entry.status = run->exit_code == 0 ? EventStatus::succeeded : EventStatus::failed;
  entry.exit_code = run->exit_code;
  entry.duration_ms = run->duration_ms;
  entry.summary =
      format_command_executed_summary(args.command, args.args.size(), run->exit_code, run->duration_ms, relative_cwd);
  std::optional<std::string> warning = journal_call_outcome(call, command.workspace, std::move(entry));
  return success_envelope(call.request_id, serialize_command_run_result(*run), std::move(warning));
}

}  // namespace tessarune
