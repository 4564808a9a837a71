/*
 * Runs git to list its effective configuration and checks the answer entry by entry. The output is
 * a flat run of NUL-ended fields, read in threes: scope, origin, entry. For each entry outside the
 * command scope, the origin must resolve to a file in the checked set, and then the entry itself
 * goes through the plain allow-list. A listing that fails, times out, is truncated or breaks off
 * in the middle of an entry is a refusal, never a pass.
 */
#include "execution/git/git_config_listing.h"

#include <chrono>

#include "platform/canonical_path.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// git reads its configuration and answers at once.
constexpr std::chrono::seconds kListingLimit{10};

// Gives every failure to obtain or parse the listing the same refusal code, so callers see a block
// and not a passing check.
Failure unreadable(std::string_view why) {
  return fail("SECURITY_BLOCKED", "Cannot read the git configuration: " + std::string(why));
}

// The next NUL-ended field of `listing` from `at`.
std::optional<std::string_view> next_field(std::string_view listing, std::size_t& at) {
  if (at >= listing.size()) return std::nullopt;
  const std::size_t end = listing.find('\0', at);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view field = listing.substr(at, end - at);
  at = end + 1;
  return field;
}

Result<void> check_entry(std::string_view origin, std::string_view entry, const fs::path& cwd,
                         const CheckedGitConfig& checked, const GitConfigPlaces& places) {
  if (!origin.starts_with("file:")) return unreadable("an entry comes from " + std::string(origin));
  const fs::path file(std::string(origin.substr(5)));
  // git names a file relative to its own working folder, the top of the work tree
  // once it has found the repository (or the run's folder).
  bool was_checked = false;
  // One match under either base is enough. A path that cannot be made canonical counts as no
  // match, and an absolute one gives the same result both times.
  for (const fs::path& base : {places.worktree_root, cwd}) {
    Result<fs::path> canonical = canonicalize_path(file.is_relative() ? base / file : file);
    if (canonical && checked.files.contains(*canonical)) was_checked = true;
  }
  if (!was_checked)
    return fail("SECURITY_BLOCKED", "Git reads the configuration file " + path_display_text(file) +
                                        ", which was not checked");
  // The name ends at the first line feed, so "core.bare\nfalse" gives `core.bare` and `false`; a
  // value may hold further line feeds. An entry without one is a key written without "=", which
  // git takes as true.
  const std::size_t newline = entry.find('\n');
  const std::string_view name = entry.substr(0, newline);
  const std::string_view value = newline == std::string_view::npos ? std::string_view("true") : entry.substr(newline + 1);
  const std::size_t first = name.find('.');
  const std::size_t last = name.rfind('.');
  if (first == std::string_view::npos) return unreadable("an entry has no section");
  std::optional<std::string_view> subsection;
  // A subsection may hold dots, so the outermost two divide the name: in `branch.v1.2.merge` they
  // are at 6 and 11, which leaves the four characters `v1.2`.
  if (first != last) subsection = name.substr(first + 1, last - first - 1);
  return check_plain_git_config_entry(name.substr(0, first), subsection, name.substr(last + 1), value, places);
}

}  // namespace

Result<void> check_git_config_listing(ChildCommand git, const CheckedGitConfig& checked,
                                      const GitConfigPlaces& places) {
  // With -z the fields end in NUL, so line feeds inside values cannot be mistaken for the end of
  // an entry.
  git.args = {"config", "-z", "--list", "--show-scope", "--show-origin", "--includes"};
  Result<RunningChild> child = RunningChild::start(git);
  if (!child) return unreadable(child.error());
  CollectionOutcome outcome = child->collect(CollectLimits{kListingLimit});
  if (outcome.end != CollectionEnd::completed || !outcome.output) return unreadable("git did not answer in time");
  const CommandOutput& output = *outcome.output;
  if (!output.exit || output.exit->code != 0)
    return unreadable(std::string(output.stderr_stream.bytes.substr(0, output.stderr_stream.bytes.find('\n'))));
  // A cut could fall exactly between two entries and look complete, so truncation is tested before
  // parsing.
  if (output.stdout_stream.truncated) return unreadable("the listing does not fit in the output cap");
  const std::string_view listing = output.stdout_stream.bytes;
  for (std::size_t at = 0; at < listing.size();) {
    const std::optional<std::string_view> scope = next_field(listing, at);
    const std::optional<std::string_view> origin = next_field(listing, at);
    const std::optional<std::string_view> entry = next_field(listing, at);
    if (!scope || !origin || !entry) return unreadable("the listing is cut short");
    // Skipped only after all three fields are consumed, which keeps the next read aligned on a
    // scope.
    if (*scope == "command") continue;
    TRY_STATUS(check_entry(*origin, *entry, git.cwd, checked, places));
  }
  return {};
}

}  // namespace tessarune
