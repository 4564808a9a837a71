#include "execution/git/git_config_writes.h"

#include <optional>
#include <string_view>

#include "execution/git/git_option_reading.h"
#include "execution/git/git_plain_config_allowlist.h"
#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "records/ascii_text.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

Failure inline_code() { return fail(std::string(kInlineCodeError)); }

// git's options before the subcommand that take the next argument as their value.
bool takes_value_before_subcommand(std::string_view arg) {
  return is_one_of(arg, {"-C", "-c", "--git-dir", "--work-tree", "--namespace"});
}

// git config's options that take the next argument as their value.
bool config_option_takes_value(std::string_view arg) {
  return is_one_of(arg, {"-f", "--file", "--blob", "--type", "--default", "--comment"});
}

bool is_prefix_of(std::string_view written, std::string_view option) {
  return !written.empty() && option.starts_with(written);
}

// A key written with a value: judged as a repository's configuration would be.
Result<void> check_written_key(std::string_view name, std::string_view value) {
  const std::size_t first = name.find('.');
  const std::size_t last = name.rfind('.');
  if (first == std::string_view::npos) return inline_code();
  std::optional<std::string_view> subsection;
  if (first != last) subsection = name.substr(first + 1, last - first - 1);
  const std::string section = ascii_lower(name.substr(0, first));
  const std::string_view key = name.substr(last + 1);
  // No places are known here: a written path (a local remote, a work tree) is refused.
  if (!check_plain_git_config_entry(section, subsection, key, value, GitConfigPlaces{})) return inline_code();
  return {};
}

Result<void> check_config(const std::vector<std::string>& args, std::size_t from) {
  std::vector<std::string_view> operands;
  bool reads_only = false;
  bool options_ended = false;
  for (std::size_t i = from; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || !arg.starts_with('-') || arg == "-") {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const std::string_view name = arg.starts_with("--") ? long_option_name(arg) : std::string_view();
    if (arg == "-e" || is_prefix_of(name, "edit") || is_prefix_of(name, "rename-section")) return inline_code();
    if (arg == "-l" || arg.starts_with("--get") || arg.starts_with("--list") || arg.starts_with("--unset") ||
        arg.starts_with("--remove-section"))
      reads_only = true;
    if (config_option_takes_value(arg)) ++i;
  }
  if (operands.empty()) return {};
  // Subcommands of newer git: "set" writes, "edit" opens an editor, "rename-section" moves keys.
  if (operands.front() == "edit" || operands.front() == "rename-section") return inline_code();
  if (operands.front() == "set") {
    if (operands.size() < 3) return {};
    return check_written_key(operands[1], operands[2]);
  }
  if (is_one_of(operands.front(), {"get", "list", "unset", "remove-section"}) || reads_only) return {};
  if (operands.size() < 2) return {};
  return check_written_key(operands[0], operands[1]);
}

// clone's --config keys, written into the new repository before its checkout (whose
// filters they may name); "key" alone means "key=true", as for git -c.
Result<void> check_clone_config(const std::vector<std::string>& args, std::size_t at) {
  for (const GitOptionUse& use : find_git_option(args, at, {"config", 'c'}, {kGitCloneShortValues})) {
    if (!use.value) continue;
    const std::size_t equals = use.value->find('=');
    if (equals == std::string::npos) {
      TRY_STATUS(check_written_key(*use.value, "true"));
    } else {
      TRY_STATUS(check_written_key(std::string_view(*use.value).substr(0, equals),
                                   std::string_view(*use.value).substr(equals + 1)));
    }
  }
  return {};
}

// A template folder's files (its config and hooks among them) are copied into the
// new repository. Refused as --template is, also shortened ("--templ=").
Result<void> check_template(const std::vector<std::string>& args, std::size_t at) {
  const std::vector<GitOptionUse> uses =
      find_git_option(args, at, {"template"}, {args[at] == "clone" ? kGitCloneShortValues : std::string_view()});
  if (!uses.empty()) return fail(forbidden_flag_error(args[uses.front().index]));
  return {};
}

}  // namespace

Result<void> check_git_config_writes(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (takes_value_before_subcommand(arg)) {
      ++i;
      continue;
    }
    if (arg.starts_with('-')) continue;
    if (arg == "config") return check_config(args, i + 1);
    if (is_one_of(arg, {"clone", "init", "init-db"})) TRY_STATUS(check_template(args, i));
    return arg == "clone" ? check_clone_config(args, i) : Result<void>();
  }
  return {};
}

}  // namespace tessarune
