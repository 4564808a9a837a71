/*
 * Admits a gh command line only if it passes a chain of tests, refusing at the first that fails.
 * check_gh_subcommand drives it: the shape of the short flags, then each flag with its value, then
 * the first two positionals against a fixed table, then the positionals left over. A flag's value
 * given as a separate argument is not told apart from a positional, so it meets the later tests
 * too. The result depends on the arguments alone, and a refusal is a bare false without a reason.
 */
#include "execution/policy/gh_policy.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "execution/github_host.h"
#include "execution/github_urls.h"
#include "execution/name_characters.h"
#include "records/ascii_text.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kPermittedPairs = {{
    {"pr", "view"},
    {"pr", "list"},
    {"run", "view"},
    {"run", "list"},
    {"auth", "status"},
    {"repo", "view"},
    {"repo", "list"},
    {"issue", "view"},
    {"issue", "list"},
    {"release", "view"},
    {"release", "list"},
}};

bool is_url(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

bool is_github_url(std::string_view text) { return is_github_repository_url(text) || is_github_web_url(text); }

// Empty parts are kept, so "/tool" gives "" and "tool", and "a//b" gives three parts. Callers can
// therefore judge the form by the count alone and leave empty names to is_owner_and_repo.
std::vector<std::string_view> split_at_slash(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Every trailing ".git" is dropped before the tests: "tool.git.git" is judged as "tool", and a
// bare ".git" becomes empty and fails. The leading-dot test also keeps out "." and "..", whose
// characters the repository's set would allow.
bool is_owner_and_repo(std::string_view owner, std::string_view repo) {
  while (repo.ends_with(".git")) repo.remove_suffix(4);
  if (owner.empty() || repo.empty() || owner.starts_with('.') || repo.starts_with('.')) return false;
  return only_letters_digits_or(owner, "-_") && only_letters_digits_or(repo, "-._");
}

bool is_refused_flag(std::string_view lowered) {
  for (std::string_view flag : {"-t", "--show-token", "-w", "--web"})
    if (lowered == flag) return true;
  for (std::string_view prefix : {"-t=", "--show-token=", "-w=", "--web="})
    if (lowered.starts_with(prefix)) return true;
  return false;
}

// The host and repository flags with their values; the values are looked at again
// as ordinary arguments.
bool flags_permitted(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Lowering makes "-R" count as "-r" and "-T" as "-t". It is used for matching only; values are
    // cut from args[i] at the same offsets, since ASCII lowering keeps the length.
    const std::string lowered = ascii_lower(args[i]);
    if (is_refused_flag(lowered)) return false;
    const std::optional<std::string> next = i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    if (lowered == "-h" || lowered == "--hostname") {
      if (!next || !equals_ascii_ignoring_case(*next, kGithubHost)) return false;
    } else if (lowered.starts_with("--hostname=")) {
      if (!equals_ascii_ignoring_case(std::string_view(args[i]).substr(11), kGithubHost)) return false;
    } else if (lowered == "-r" || lowered == "--repo") {
      if (!next || !is_valid_gh_repository_ref(*next)) return false;
    } else if (lowered.starts_with("--repo=")) {
      if (!is_valid_gh_repository_ref(std::string_view(args[i]).substr(7))) return false;
    }
  }
  return true;
}

// Also sees separate flag values: in "pr list --limit 5" the "5" passes as a plain word, while a
// text with a slash must be a repository reference.
bool further_positional_permitted(std::string_view positional) {
  if (positional.empty()) return true;
  if (is_url(positional)) return is_github_url(positional);
  if (positional.find('/') != std::string_view::npos) return is_valid_gh_repository_ref(positional);
  return true;
}

}  // namespace

bool is_valid_gh_repository_ref(std::string_view text) {
  text = trim_unicode_white_space(text);
  if (is_url(text)) return is_github_url(text);
  std::vector<std::string_view> parts = split_at_slash(text);
  if (parts.size() == 2) return is_owner_and_repo(parts[0], parts[1]);
  if (parts.size() == 3) return equals_ascii_ignoring_case(parts[0], kGithubHost) && is_owner_and_repo(parts[1], parts[2]);
  return false;
}

std::vector<std::string> gh_positionals(const std::vector<std::string>& args) {
  std::vector<std::string> positionals;
  for (const std::string& arg : args)
    if (!arg.starts_with('-')) positionals.push_back(arg);
  return positionals;
}

bool check_gh_subcommand(const std::vector<std::string>& args) {
  // Clustered short flags, or a value glued to one.
  if (std::ranges::any_of(args, [](const std::string& arg) {
        return arg.size() >= 3 && arg.starts_with('-') && !arg.starts_with("--");
      }))
    return false;
  if (!flags_permitted(args)) return false;
  const std::vector<std::string> positionals = gh_positionals(args);
  // Keeps the two reads below and begin() + 2 in range. As flag values count here, "--repo
  // octo/tool pr view" yields the pair "octo/tool", "pr" and is refused; the pair has to come
  // first.
  if (positionals.size() < 2) return false;
  const std::pair<std::string_view, std::string_view> pair{positionals[0], positionals[1]};
  if (std::ranges::find(kPermittedPairs, pair) == kPermittedPairs.end()) return false;
  return std::all_of(positionals.begin() + 2, positionals.end(),
                     [](const std::string& positional) { return further_positional_permitted(positional); });
}

}  // namespace tessarune
