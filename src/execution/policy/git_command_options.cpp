/*
 * Works out from git's arguments which programs git would start, and adjusts the arguments of runs
 * that start a receiving side. git_started_programs finds the subcommand, collects the values of
 * the options the table lists for it, then handles what the table cannot express: a mail server
 * given as a path, and commands given as operands. It only reports; check_git_command_options is
 * the function here that refuses, and it looks at push alone. git_arguments_with_own_receive_pack
 * rewrites the arguments and belongs after the judging, because it adds an option the table itself
 * lists.
 */
#include "execution/policy/git_command_options.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "execution/git/git_environment.h"
#include "execution/git/git_option_reading.h"
#include "execution/policy_refusals.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

// Decides the form in which an option's value is reported: as a single text behind "sh -c", or as
// the program itself with no arguments.
enum class GitStarts : std::uint8_t {
  shell_text_program,  // git hands the text to a shell
  program,     // git starts the value as a program
};

// One option of one subcommand. A row that leaves out `starts` is treated as shell text, the
// stricter reading, so a program that git starts directly has to be marked as such.
struct GitCommandOption {
  std::string_view subcommand;
  GitOption option;
  GitStarts starts = GitStarts::shell_text_program;
};

constexpr std::array kGitCommandOptions = {
    GitCommandOption{"rebase", {"exec", 'x'}},
    GitCommandOption{"difftool", {"extcmd", 'x'}},
    GitCommandOption{"grep", {"open-files-in-pager", 'O', true}},
    GitCommandOption{"archive", {"exec"}},
    GitCommandOption{"clone", {"upload-pack", 'u'}},
    GitCommandOption{"fetch", {"upload-pack"}},
    GitCommandOption{"pull", {"upload-pack"}},
    GitCommandOption{"ls-remote", {"upload-pack"}},
    GitCommandOption{"fetch-pack", {"upload-pack"}},
    GitCommandOption{"fetch-pack", {"exec"}},
    GitCommandOption{"send-pack", {"receive-pack"}},
    GitCommandOption{"send-pack", {"exec"}},
    GitCommandOption{"push", {"receive-pack"}},
    GitCommandOption{"push", {"exec"}},
    GitCommandOption{"filter-branch", {"setup"}},
    GitCommandOption{"filter-branch", {"env-filter"}},
    GitCommandOption{"filter-branch", {"tree-filter"}},
    GitCommandOption{"filter-branch", {"index-filter"}},
    GitCommandOption{"filter-branch", {"parent-filter"}},
    GitCommandOption{"filter-branch", {"msg-filter"}},
    GitCommandOption{"filter-branch", {"commit-filter"}},
    GitCommandOption{"filter-branch", {"tag-name-filter"}},
    GitCommandOption{"send-email", {"to-cmd"}},
    GitCommandOption{"send-email", {"cc-cmd"}},
    GitCommandOption{"send-email", {"header-cmd"}},
    GitCommandOption{"send-email", {"sendmail-cmd"}},
    GitCommandOption{"instaweb", {"httpd", 'd'}},
    GitCommandOption{"daemon", {"access-hook"}, GitStarts::program},
};

// send-email's own options that the shortened command options would otherwise take in.
constexpr std::array<std::string_view, 2> kSendEmailExactNames = {"to", "cc"};

// The table of these holds one row for a subcommand, as git_forms_of takes the first match; a
// second row for the same name would have no effect.
struct GitSubcommandForms {
  std::string_view subcommand;
  GitOptionForms forms;
};

// The short options that take a value, of the subcommands with a short command option.
constexpr std::array kGitSubcommandForms = {
    GitSubcommandForms{"rebase", {"sXxCSr"}},
    GitSubcommandForms{"difftool", {"tx"}},
    GitSubcommandForms{"grep", {"efABCmO"}},
    GitSubcommandForms{"clone", {kGitCloneShortValues}},
    GitSubcommandForms{"instaweb", {"dbpm"}},
    GitSubcommandForms{"send-email", {"", kSendEmailExactNames, true}},
};

GitOptionForms git_forms_of(std::string_view subcommand) {
  const auto found = std::ranges::find(kGitSubcommandForms, subcommand, &GitSubcommandForms::subcommand);
  return found == kGitSubcommandForms.end() ? GitOptionForms{} : found->forms;
}

StartedProgram shell_text_program(std::string text) { return StartedProgram{"sh", {"-c", std::move(text)}}; }

// Joins with single spaces and adds no quoting, so argument boundaries are lost: "a b" and "c"
// become "a b c". That suits a text that is handed to a shell whole.
std::string joined_from(const std::vector<std::string>& args, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < args.size(); ++i) text += (i == from ? "" : " ") + args[i];
  return text;
}

// The operand that names the subcommand's own subcommand ("foreach", "run"), after
// its options.
std::optional<std::size_t> own_subcommand_after(const std::vector<std::string>& args, std::size_t from) {
  // Starts one past the subcommand and returns an index into the whole of `args`, not an offset
  // from `from`.
  for (std::size_t i = from + 1; i < args.size(); ++i)
    if (!args[i].starts_with('-')) return i;
  return std::nullopt;
}

// submodule foreach [--recursive] [--] <command>: one shell text of the rest.
void add_foreach_command(const std::vector<std::string>& args, std::size_t at, std::vector<StartedProgram>& programs) {
  // `at` is the index of "foreach". For "submodule foreach --recursive git pull" it is 1, the loop
  // moves `from` from 2 to 3, and the text is "git pull". With nothing left after the flags no
  // program is added.
  std::size_t from = at + 1;
  while (from < args.size() && is_one_of(args[from], {"--recursive", "--quiet", "-q", "--"})) ++from;
  if (from < args.size()) programs.push_back(shell_text_program(joined_from(args, from)));
}

}  // namespace

std::vector<StartedProgram> git_started_programs(const std::vector<std::string>& args) {
  std::vector<StartedProgram> programs;
  const std::optional<std::size_t> at = git_subcommand_index(args);
  if (!at) return programs;
  const std::string_view subcommand = args[*at];
  for (const GitCommandOption& row : kGitCommandOptions) {
    // No early exit after a match, because a subcommand can have several rows: push is searched
    // for both "receive-pack" and "exec".
    if (row.subcommand != subcommand) continue;
    for (const GitOptionUse& use : find_git_option(args, *at, row.option, git_forms_of(subcommand))) {
      // A use without a value names no program to report, and the dereference below needs one.
      if (!use.value) continue;
      programs.push_back(row.starts == GitStarts::shell_text_program ? shell_text_program(*use.value) : StartedProgram{*use.value, {}});
    }
  }
  // A mail server given as a path is a program send-email hands to a shell.
  if (subcommand == "send-email")
    for (const GitOptionUse& use : find_git_option(args, *at, {"smtp-server"}, git_forms_of(subcommand)))
      if (use.value && (use.value->starts_with('/') || use.value->starts_with('~'))) programs.push_back(shell_text_program(*use.value));
  // Worked example: in "bisect run make test" the subcommand is at 0 and the operand at 1, so the
  // program is args[2], "make", and its arguments start at index 3. With "bisect run make" that
  // start equals end() and the list is empty; with "bisect run" alone the size test below keeps
  // args[*operand + 1] from being read.
  const std::optional<std::size_t> operand = own_subcommand_after(args, *at);
  if (operand && is_one_of(subcommand, {"submodule", "submodule--helper"}) && args[*operand] == "foreach")
    add_foreach_command(args, *operand, programs);
  // bisect run's command, argument by argument (git quotes each for the shell).
  if (operand && is_one_of(subcommand, {"bisect", "bisect--helper"}) && args[*operand] == "run" &&
      *operand + 1 < args.size())
    programs.push_back(StartedProgram{args[*operand + 1],
                                      std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(*operand) + 2,
                                                               args.end())});
  return programs;
}

// Runs without a subcommand, or with one other than push, pass at once. For a push, a use with
// some other value, such as "check", passes too, and the error shows the option as
// found_git_option reported it in `shown`.
Result<void> check_git_command_options(const std::vector<std::string>& args) {
  const std::optional<std::size_t> at = git_subcommand_index(args);
  if (!at || args[*at] != "push") return {};
  for (const GitOptionUse& use : find_git_option(args, *at, {"recurse-submodules"}, {}))
    if (use.value && is_one_of(*use.value, {"on-demand", "only"})) return fail(forbidden_flag_error(use.shown));
  return {};
}

bool git_starts_receiving_side(const std::vector<std::string>& args) {
  return is_one_of(git_subcommand(args), {"push", "send-pack"});
}

}  // namespace tessarune

namespace tessarune {

// "push origin main" becomes "push", "--receive-pack=...", "origin", "main". Judge the arguments
// before this call: push and send-pack both have a "receive-pack" row, so git_started_programs run
// on the result would report the inserted option as shell text.
std::vector<std::string> git_arguments_with_own_receive_pack(std::vector<std::string> args) {
  if (!git_starts_receiving_side(args)) return args;
  // Dereferenced without a test because the line above has already found push or send-pack as the
  // subcommand.
  const std::size_t at = *git_subcommand_index(args);
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, "--receive-pack=" + git_receive_pack_program());
  return args;
}

}  // namespace tessarune
