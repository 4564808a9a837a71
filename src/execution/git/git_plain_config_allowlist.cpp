/*
 * Decides whether one entry of a git configuration may stand, given its section, optional
 * subsection, key and value. Advice settings, colour slots and a few lfs keys have their own rules
 * and are tried first; the rest are looked up in a table that names a value rule for each key,
 * which check_value then applies. Whatever no rule names is refused, so a new key must be added
 * here before it passes. Local paths in URLs and worktree settings are resolved from the folders
 * in GitConfigPlaces and must lie inside the Allowed Roots.
 */
#include "execution/git/git_plain_config_allowlist.h"

#include <system_error>

#include "execution/git/git_refspec.h"
#include "execution/name_characters.h"
#include "mutation/allowed_roots.h"
#include "platform/canonical_path.h"
#include "records/ascii_text.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// What a key's value may be.
enum class ValueRule { any, boolean, pull_mode, number, branch_name, remote_name, refspec, url, colour, tag_option,
                       rebase, submodule_path, submodule_ignore, worktree };

// `key` must be in lower case, since the lookup compares it with the lowered key of the entry.
struct KeyRule {
  std::string_view key;
  ValueRule rule;
};

// Sections whose keys take no subsection.
struct SectionRules {
  std::string_view section;
  // Must match the entry exactly: "remote.origin.url" fits a row with true, while "remote.url" is
  // refused there.
  bool with_subsection;
  std::vector<KeyRule> keys;
};

// A section needs a single row, because the lookup stops at the first one that matches. Keys under
// ValueRule::any pass with whatever value they have, so a key whose value names a program, a path
// or an address does not belong under that rule.
const std::vector<SectionRules>& section_rules() {
  static const std::vector<SectionRules> rules = {
      {"core", false, {{"repositoryformatversion", ValueRule::any}, {"filemode", ValueRule::any},
                       {"bare", ValueRule::any}, {"logallrefupdates", ValueRule::any}, {"ignorecase", ValueRule::any},
                       {"precomposeunicode", ValueRule::any}, {"symlinks", ValueRule::any},
                       {"autocrlf", ValueRule::any}, {"safecrlf", ValueRule::any}, {"eol", ValueRule::any},
                       {"checkstat", ValueRule::any}, {"trustctime", ValueRule::any},
                       {"hidedotfiles", ValueRule::any}, {"quotepath", ValueRule::any},
                       {"whitespace", ValueRule::any}, {"abbrev", ValueRule::any}, {"compression", ValueRule::any},
                       {"untrackedcache", ValueRule::any}, {"commentchar", ValueRule::any},
                       {"sharedrepository", ValueRule::any}, {"worktree", ValueRule::worktree}}},
      {"extensions", false, {{"worktreeconfig", ValueRule::any}, {"objectformat", ValueRule::any}}},
      {"user", false, {{"name", ValueRule::any}, {"email", ValueRule::any}}},
      {"init", false, {{"defaultbranch", ValueRule::branch_name}}},
      {"branch", true, {{"remote", ValueRule::remote_name}, {"merge", ValueRule::refspec},
                        {"rebase", ValueRule::rebase}, {"pushremote", ValueRule::remote_name},
                        {"description", ValueRule::any}}},
      {"remote", true, {{"url", ValueRule::url}, {"pushurl", ValueRule::url}, {"fetch", ValueRule::refspec},
                        {"push", ValueRule::refspec}, {"tagopt", ValueRule::tag_option},
                        {"prune", ValueRule::boolean}}},
      {"submodule", true, {{"url", ValueRule::url}, {"path", ValueRule::submodule_path},
                           {"branch", ValueRule::branch_name}, {"active", ValueRule::boolean},
                           {"shallow", ValueRule::boolean}, {"ignore", ValueRule::submodule_ignore}}},
      {"pull", false, {{"rebase", ValueRule::pull_mode}, {"ff", ValueRule::pull_mode}}},
      {"push", false, {{"default", ValueRule::any}, {"autosetupremote", ValueRule::any},
                       {"followtags", ValueRule::any}}},
      {"fetch", false, {{"prune", ValueRule::boolean}, {"prunetags", ValueRule::boolean}}},
      {"merge", false, {{"ff", ValueRule::any}, {"conflictstyle", ValueRule::any}, {"log", ValueRule::any}}},
      {"diff", false, {{"algorithm", ValueRule::any}, {"renames", ValueRule::any}, {"noprefix", ValueRule::any},
                       {"mnemonicprefix", ValueRule::any}, {"context", ValueRule::any}}},
      {"status", false, {{"showuntrackedfiles", ValueRule::any}, {"short", ValueRule::any},
                         {"branch", ValueRule::any}}},
      {"log", false, {{"date", ValueRule::any}, {"decorate", ValueRule::any}, {"follow", ValueRule::any}}},
      {"color", false, {{"ui", ValueRule::colour}}},
      {"gc", false, {{"auto", ValueRule::number}, {"window", ValueRule::number}, {"depth", ValueRule::number},
                     {"version", ValueRule::number}}},
      {"pack", false, {{"auto", ValueRule::number}, {"window", ValueRule::number}, {"depth", ValueRule::number},
                       {"version", ValueRule::number}}},
      {"index", false, {{"auto", ValueRule::number}, {"window", ValueRule::number}, {"depth", ValueRule::number},
                        {"version", ValueRule::number}}},
  };
  return rules;
}

Failure not_permitted(std::string_view section, std::optional<std::string_view> subsection, std::string_view key) {
  std::string name(section);
  if (subsection) name += "." + std::string(*subsection);
  return fail("SECURITY_BLOCKED",
              "Directive '" + name + "." + std::string(key) + "' is not on the permitted Git config allowlist");
}

// Narrower than git, which also reads words such as "yes" and "on" as booleans; those are refused
// here.
bool is_boolean(std::string_view value) { return is_one_of(value, {"true", "false"}); }

// One leading minus is allowed, so "-1" passes; "-" alone, an empty text and a number with a unit
// such as "10k" do not.
bool is_number(std::string_view value) {
  if (value.starts_with('-')) value.remove_prefix(1);
  if (value.empty()) return false;
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return true;
}

// An empty path would resolve to the worktree root itself and pass, so it is refused first. A
// relative path is read from the worktree root.
bool is_local_path_inside(std::string_view path, const GitConfigPlaces& places) {
  if (path.empty()) return false;
  fs::path resolved;
  return resolves_inside_roots(fs::path(std::string(path)), places.worktree_root, places.allowed_roots, resolved);
}

// The host part of "<scheme>://[user@]host..." or "[user@]host:path" must not read as
// an option of the transport's program.
bool host_is_plain(std::string_view rest) {
  // The user part is cut only when its "@" comes before the first slash: "git@host:path" leaves
  // "host:path", but in "host/a@b" the "@" belongs to the path. Cutting it first means
  // "git@-x/repo" is refused for its host "-x".
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos && at < rest.find('/'))
    rest.remove_prefix(at + 1);
  return !rest.empty() && rest.front() != '-';
}

// The bytes are read as unsigned, since a signed char would make each byte of a UTF-8 letter
// negative and so count it as a control character.
bool has_control_or_blank(std::string_view text) {
  for (unsigned char c : text)
    if (c <= ' ' || c == 0x7f) return true;
  return false;
}

bool is_permitted_url(std::string_view value, const GitConfigPlaces& places) {
  if (value.empty() || value.starts_with('-') || has_control_or_blank(value)) return false;
  const std::string lower = ascii_lower(value);
  // The scheme is matched in lower case, but the host is cut from the value as written; both have
  // the same length, so the offset fits.
  for (std::string_view scheme : {"https://", "ssh://", "git://", "git+ssh://", "ssh+git://"})
    if (lower.starts_with(scheme)) return host_is_plain(value.substr(scheme.size()));
  if (lower.starts_with("file://")) return value.size() > 7 && value[7] == '/' && is_local_path_inside(value.substr(7), places);
  // Any other scheme, and a transport helper's "<helper>::<address>", is refused.
  if (value.find("://") != std::string_view::npos || value.find("::") != std::string_view::npos) return false;
  const std::size_t colon = value.find(':');
  // A colon before the first slash makes it ssh: "host:repo" is a remote address, while "./a:b"
  // goes on to the local path check.
  if (colon != std::string_view::npos && colon < value.find('/')) return host_is_plain(value);  // scp-like ssh
  return is_local_path_inside(value, places);
}

bool is_submodule_path(std::string_view value) {
  if (value.empty() || value.starts_with('/') || value.starts_with('-')) return false;
  // Whole path parts are compared, so "a/../b" is refused but "a..b" passes.
  for (const fs::path& part : fs::path(std::string(value)))
    if (part == "..") return false;
  return true;
}

// Section, subsection and key serve only the text of a refusal; `rule` and `value` decide. The
// failure names the key but does not repeat the value, except for a worktree, whose resolved path
// is shown.
Result<void> check_value(ValueRule rule, std::string_view section, std::optional<std::string_view> subsection,
                         std::string_view key, std::string_view value, const GitConfigPlaces& places) {
  bool accepted = true;
  switch (rule) {
    case ValueRule::any: break;
    case ValueRule::boolean: accepted = is_boolean(value); break;
    case ValueRule::pull_mode: accepted = is_one_of(value, {"true", "false", "only", "merges"}); break;
    case ValueRule::rebase: accepted = is_one_of(value, {"true", "false", "merges"}); break;
    case ValueRule::number: accepted = is_number(value); break;
    case ValueRule::branch_name:
    case ValueRule::remote_name:
    case ValueRule::refspec:
      accepted = rule == ValueRule::refspec ? only_letters_digits_or(value, "*+-./:_") && !value.starts_with('-')
                                            : is_safe_git_refspec(value);
      break;
    case ValueRule::url: accepted = is_permitted_url(value, places); break;
    case ValueRule::colour: accepted = only_letters_digits_or(value, " #"); break;
    case ValueRule::tag_option: accepted = is_one_of(value, {"--tags", "--no-tags"}); break;
    case ValueRule::submodule_path: accepted = is_submodule_path(value); break;
    case ValueRule::submodule_ignore: accepted = is_one_of(value, {"none", "untracked", "dirty", "all"}); break;
    case ValueRule::worktree: {
      fs::path resolved;
      // A relative core.worktree is read from the git folder, as git does, and not from the
      // worktree root that local URLs use.
      if (value.empty() || !resolves_inside_roots(fs::path(std::string(value)), places.git_dir, places.allowed_roots,
                                                  resolved))
        return metadata_outside_roots("core.worktree", resolved);
      break;
    }
  }
  if (!accepted) return not_permitted(section, subsection, key);
  return {};
}

}  // namespace

Failure metadata_outside_roots(std::string_view what, const fs::path& path) {
  return fail("SECURITY_BLOCKED", "Git repository metadata is outside Allowed Roots (" + std::string(what) + ": " +
                                      path_display_text(path) + ")");
}

// `resolved` is set on every return, also on a refusal, so that the caller can show the path in
// its message.
bool resolves_inside_roots(const fs::path& path, const fs::path& base, const std::vector<std::string>& allowed_roots,
                           fs::path& resolved) {
  std::error_code error;
  // Links in the part of the path that exists are followed and the rest is only normalized, so the
  // target need not exist yet, and a link leading out of the roots is judged by where it points.
  resolved = fs::weakly_canonical(path.is_absolute() ? path : base / path, error);
  if (error) {
    // A path that cannot be resolved is refused; this form, with no links followed, is only for
    // the message.
    resolved = (path.is_absolute() ? path : base / path).lexically_normal();
    return false;
  }
  return find_containing_root(resolved, canonicalize_roots(allowed_roots)).has_value();
}

Result<void> check_plain_git_config_entry(std::string_view section, std::optional<std::string_view> subsection,
                                          std::string_view key, std::string_view value, const GitConfigPlaces& places) {
  // Only the key is lowered here. The section is compared as given, so the caller must pass it in
  // lower case.
  const std::string lower_key = ascii_lower(key);
  if (section == "advice" && !subsection) {
    // Every advice key is accepted by its value alone, without a list of names.
    if (!is_boolean(value)) return not_permitted(section, subsection, key);
    return {};
  }
  // A colour slot: "color.<command>.<slot>".
  if (section == "color" && subsection) {
    // "color.ui" has no subsection, so it does not come here but is found in the table.
    if (!only_letters_digits_or(value, " #")) return not_permitted(section, subsection, key);
    return {};
  }
  // lfs keeps its own settings, per endpoint too, but never a transfer program.
  if (section == "lfs" && is_one_of(lower_key, {"url", "locksverify", "repositoryformatversion"}) &&
      !(subsection && ascii_lower(*subsection).starts_with("customtransfer"))) {
    // An lfs address follows the same rules as a remote's. An lfs entry that fails the condition
    // above falls through to the table, which has no lfs row, and is refused at the end.
    if (lower_key == "url" && !is_permitted_url(value, places)) return not_permitted(section, subsection, key);
    if (lower_key == "repositoryformatversion" && !is_number(value)) return not_permitted(section, subsection, key);
    return {};
  }
  for (const SectionRules& rules : section_rules()) {
    if (rules.section != section) continue;
    // Checked before the keys, so a known key in the wrong form, such as "core.x.bare", is
    // refused.
    if (rules.with_subsection != subsection.has_value()) return not_permitted(section, subsection, key);
    for (const KeyRule& rule : rules.keys)
      if (rule.key == lower_key) return check_value(rule.rule, section, subsection, key, value, places);
    return not_permitted(section, subsection, key);
  }
  // Sections without a row end here, among them "include", "alias", "filter" and "credential".
  return not_permitted(section, subsection, key);
}

}  // namespace tessarune
