/*
 * Decides which directives a repository's Git configuration may hold. The text goes through the
 * line parser, which hands its directives to check_git_config_directive; that picks the rules by
 * section, then by key, then by value. Whatever no rule accepts is refused, so a new setting has
 * to be added here before a repository can use it.
 */
#include "execution/git/git_config_allowlist.h"

#include <array>
#include <initializer_list>
#include <string>

#include "execution/git/git_config_lines.h"
#include "execution/git/git_refspec.h"
#include "execution/github_host.h"
#include "execution/github_urls.h"
#include "execution/name_characters.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

// Written in lower case because they are matched against the lowered key; an entry with a capital
// letter would never match.
constexpr std::array<std::string_view, 12> kCoreKeys = {
    "bare",       "filemode",   "autocrlf",     "safecrlf",         "symlinks",          "checkstat",
    "ignorecase", "trustctime", "hidedotfiles", "logallrefupdates", "precomposeunicode", "repositoryformatversion"};

// Gives the refusals of this check one common code; the message tells which rule was broken.
Failure blocked(std::string message) { return fail("SECURITY_BLOCKED", message); }

// Exact and case-sensitive: "True" or "yes" is not accepted where "true" is listed, although Git
// itself reads them as booleans.
bool one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
  for (std::string_view a : accepted)
    if (value == a) return true;
  return false;
}

}  // namespace

// The section is compared as it is given, so it must arrive in lower case; only the key is lowered
// here.
Result<void> check_git_config_directive(std::string_view section, std::optional<std::string_view> subsection,
                                        std::string_view key, std::string_view value) {
  // Git ignores case in key names, so "pushUrl" and "pushurl" must meet the same rule. The
  // messages still quote the key as written.
  const std::string lower_key = ascii_lower(key);
  if (section == "extensions") {
    if (subsection) return blocked("[extensions] section does not permit subsections");
    if (lower_key != "worktreeconfig")
      return blocked("Directive 'extensions." + std::string(key) + "' is not on the permitted Git config allowlist");
    if (!one_of(value, {"true", "false", "0", "1"}))
      return blocked("Invalid extensions.worktreeConfig value: '" + std::string(value) + "'");
    return {};
  }
  if (section == "remote") {
    // A plain [remote] without a name is refused too, and the message then shows an empty name.
    if (!subsection || *subsection != "origin")
      return blocked("Remote section '[remote \"" + std::string(subsection.value_or("")) +
                     "\"]' is forbidden; only 'origin' is permitted");
    // Both addresses are held to the same rule, since pushurl replaces url when Git pushes.
    if (lower_key == "url" || lower_key == "pushurl") {
      if (!is_github_repository_url(value))
        return blocked("Remote URL '" + std::string(value) + "' is not a valid https://" + std::string(kGithubHost) +
                       " repository");
      return {};
    }
    if (lower_key == "fetch") {
      if (!only_letters_digits_or(value, "*+-./:_"))
        return blocked("Invalid fetch refspec in remote config: '" + std::string(value) + "'");
      return {};
    }
    return blocked("Directive 'remote.origin." + std::string(key) + "' is not on the permitted Git config allowlist");
  }
  if (section == "branch") {
    if (lower_key == "merge") {
      if (!is_safe_git_refspec(value)) return blocked("Unsafe branch.merge refspec: '" + std::string(value) + "'");
      return {};
    }
    if (lower_key == "remote") {
      // Git also takes a URL or another remote's name here, which would lead around the rules for
      // the remote section.
      if (value != "origin") return blocked("branch.remote must be 'origin', got '" + std::string(value) + "'");
      return {};
    }
    if (lower_key == "rebase") {
      if (!one_of(value, {"true", "false"})) return blocked("Invalid branch.rebase value: '" + std::string(value) + "'");
      return {};
    }
    return blocked("Directive 'branch." + std::string(key) + "' is not on the permitted Git config allowlist");
  }
  if (section == "core") {
    if (subsection) return blocked("[core] section does not permit subsections");
    // For example, core.hooksPath is lowered to "hookspath", is not in the list and is refused, so
    // a repository cannot name its own hook folder.
    for (std::string_view allowed : kCoreKeys)
      if (lower_key == allowed) return {};
    return blocked("Directive 'core." + std::string(key) + "' is not on the permitted Git config allowlist");
  }
  // Sections without rules end here, among them "include", "alias" and "filter", which can pull in
  // other files or name commands to run.
  return blocked("Section '[" + std::string(section) + "]' is forbidden in repository configuration");
}

// The directive check runs as the parser's callback, and the parser's result is returned
// unchanged; the file argument is only passed on to it.
Result<void> check_git_config_text(std::string_view text, std::string_view file) {
  return parse_git_config_lines(
      text,
      [](const GitConfigDirective& directive) {
        return check_git_config_directive(directive.section, directive.subsection, directive.key, directive.value);
      },
      file);
}

}  // namespace tessarune
