/*
 * Finds the paths a git command line names as places to write, and checks each against the Allowed
 * Roots and against git's own folders. Constant tables drive the search: one for options, one for
 * operands, and one for short letters that take a value, which the option reader needs.
 * git_write_targets locates the subcommand, then gathers option values before operands into one
 * list. check_git_write_targets walks that list and stops at the first refusal.
 */
#include "execution/git/git_write_targets.h"

#include <array>
#include <string_view>
#include <system_error>

#include "execution/git/git_option_reading.h"
#include "execution/path_argument.h"
#include "mutation/allowed_roots.h"
#include "platform/canonical_path.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

struct GitTargetOption {
  std::string_view subcommand;  // empty: every subcommand
  GitOption option;
};

constexpr std::array kGitTargetOptions = {
    GitTargetOption{"", {"output"}},
    GitTargetOption{"format-patch", {"output-directory", 'o'}},
    GitTargetOption{"bugreport", {"output-directory", 'o'}},
    GitTargetOption{"diagnose", {"output-directory", 'o'}},
    GitTargetOption{"archive", {"", 'o'}},
    GitTargetOption{"fast-export", {"export-marks"}},
    GitTargetOption{"fast-export", {"import-marks"}},
    GitTargetOption{"fast-export", {"import-marks-if-exists"}},
    GitTargetOption{"fast-import", {"export-marks"}},
    GitTargetOption{"fast-import", {"import-marks"}},
    GitTargetOption{"fast-import", {"import-marks-if-exists"}},
    GitTargetOption{"checkout-index", {"prefix"}},
    GitTargetOption{"read-tree", {"index-output"}},
    GitTargetOption{"index-pack", {"", 'o'}},
    GitTargetOption{"filter-branch", {"", 'd'}},
};

struct GitShortValues {
  std::string_view subcommand;
  std::string_view letters;  // the short options that take a value
};

// In git a short option that takes a value swallows the rest of its cluster, so `-Ifoo` holds no
// `-o`. Each subcommand with a short letter in kGitTargetOptions has a row here; keep the two
// tables in step. The first row for a subcommand wins.
constexpr std::array kGitShortValues = {
    GitShortValues{"format-patch", "voUSGOIlMCBX"}, GitShortValues{"bugreport", "os"}, GitShortValues{"diagnose", "os"},
    GitShortValues{"archive", "o"},                 GitShortValues{"index-pack", "o"}, GitShortValues{"filter-branch", "d"},
};

std::string_view git_short_values_of(std::string_view subcommand) {
  for (const GitShortValues& entry : kGitShortValues)
    if (entry.subcommand == subcommand) return entry.letters;
  return {};
}

// The operands that name folders or files to fill, after the subcommand's own
// subcommand where it has one. Every operand is taken (the repository to clone
// aside): an operand counted wrongly is only checked too.
struct GitTargetOperands {
  std::string_view subcommand;
  std::string_view action;  // "create" of bundle create; empty for none
  std::size_t skipped;      // leading operands that are no target
  // Unused places stay empty and are cut off before use, so names must fill the array from the
  // front.
  std::array<std::string_view, 16> long_values;
  std::string_view short_values;
};

// Options that take a value are listed so that the value is not counted as an operand: `worktree
// add -b topic ../wt main` gives ../wt and main as targets, not topic.
constexpr std::array kGitTargetOperands = {
    GitTargetOperands{"bundle", "create", 0, {"version"}, ""},
    GitTargetOperands{"worktree", "add", 0, {"reason"}, "bB"},
    GitTargetOperands{"clone", "", 1,
                   {"origin", "branch", "upload-pack", "template", "config", "depth", "shallow-since",
                    "shallow-exclude", "reference", "reference-if-able", "separate-git-dir", "jobs", "filter",
                    "server-option", "bundle-uri"},
                   kGitCloneShortValues},
};

void add_target_operands(const std::vector<std::string>& args, std::size_t at, std::vector<GitWriteTarget>& targets) {
  const std::string_view subcommand = args[at];
  for (const GitTargetOperands& row : kGitTargetOperands) {
    if (row.subcommand != subcommand) continue;
    std::size_t from = at;
    if (!row.action.empty()) {
      const std::vector<std::size_t> actions = git_operands(args, at, {}, "");
      // Another action, such as `worktree list`, fills nothing and yields no target.
      if (actions.empty() || args[actions.front()] != row.action) return;
      from = actions.front();
    }
    // Drops the empty padding at the end, so that no empty string is passed on as an option name;
    // for bundle, 16 entries shrink to 1.
    std::span<const std::string_view> long_values(row.long_values);
    while (!long_values.empty() && long_values.back().empty()) long_values = long_values.first(long_values.size() - 1);
    const std::vector<std::size_t> operands = git_operands(args, from, long_values, row.short_values);
    // `clone <url> dir` skips the first operand and yields dir; `clone <url>` yields nothing. A
    // lone "-" stands for a standard stream, not a file.
    for (std::size_t i = row.skipped; i < operands.size(); ++i)
      if (args[operands[i]] != "-") targets.push_back({args[operands[i]], args[operands[i]]});
  }
}

bool holds_git_metadata(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(folder / "HEAD", error))) return false;
  // The folder of a linked worktree has HEAD and commondir but keeps its objects elsewhere, so it
  // would fail the test below.
  if (fs::exists(fs::symlink_status(folder / "commondir", error))) return true;
  return fs::is_directory(folder / "objects", error) && fs::is_directory(folder / "refs", error);
}

// Whether `path` (canonical, its missing names appended) lies in a git folder below
// `root`, the root included.
bool lies_in_git_folder(const fs::path& path, const fs::path& root) {
  // Each folder is tested before the stop condition, so the root itself is covered. For
  // /w/.git/hooks/x under /w the third step finds .git. The last two stop conditions end the climb
  // at the top of the file system, whose parent is itself.
  for (fs::path folder = path;; folder = folder.parent_path()) {
    if (equals_ascii_ignoring_case(folder.filename().native(), ".git") || holds_git_metadata(folder)) return true;
    if (path_equals(folder, root) || !folder.has_relative_path() || folder.parent_path() == folder) return false;
  }
}

}  // namespace

std::vector<GitWriteTarget> git_write_targets(const std::vector<std::string>& args) {
  std::vector<GitWriteTarget> targets;
  const std::optional<std::size_t> at = git_subcommand_index(args);
  if (!at) return targets;
  const std::string_view subcommand = args[*at];
  const GitOptionForms forms{git_short_values_of(subcommand)};
  for (const GitTargetOption& row : kGitTargetOptions) {
    if (!row.subcommand.empty() && row.subcommand != subcommand) continue;
    // A use without a value names no path and adds no target.
    for (const GitOptionUse& use : find_git_option(args, *at, row.option, forms))
      if (use.value) targets.push_back({use.shown, *use.value});
  }
  add_target_operands(args, *at, targets);
  return targets;
}

Result<void> check_git_write_targets(const std::vector<std::string>& args, const fs::path& cwd,
                                     const std::vector<fs::path>& roots) {
  for (const GitWriteTarget& target : git_write_targets(args)) {
    TRY_STATUS(check_path_argument(target.shown, target.path, cwd, roots));
    // git opens the path as written, below its working folder ("~/x" and "file:///x"
    // too, which the check above also reads as the home's and as an absolute path).
    const fs::path written{target.path};
    // The target often does not exist yet, so it is resolved through its nearest existing
    // ancestor. With cwd /w/r, "out/p" is looked up as /w/r/out/p.
    const std::optional<fs::path> canonical =
        canonical_or_through_ancestor(written.is_absolute() ? written : cwd / written);
    const std::optional<fs::path> root = canonical ? find_containing_root(*canonical, roots) : std::nullopt;
    // A path that cannot be resolved, or that has no containing root, is refused as well; the
    // message then falls back to the path as given if there is no canonical one.
    if (!canonical || !root || lies_in_git_folder(*canonical, *root))
      return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Path argument '" + target.shown + "' resolves to '" +
                                                   path_display_text(canonical.value_or(fs::path(target.path))) +
                                                   "' which is inside a git folder");
  }
  return {};
}

}  // namespace tessarune
