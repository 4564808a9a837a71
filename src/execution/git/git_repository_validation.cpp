/*
 * Finds the git folders around a working directory, checks the configuration they hold and
 * condenses the result into a target that can be compared later. The steps build on each other:
 * the walk upward finds the holder of ".git", that entry names the git folder, its "commondir"
 * names the common folder, and only then are configuration files read and the origin looked up.
 * Each folder is canonicalised before it is compared with the roots, so links and ".." cannot hide
 * where it lies. Revalidation repeats the whole course and compares the outcome field by field.
 */
#include "execution/git/git_repository_validation.h"

#include <system_error>

#include "execution/git/git_config_validation.h"
#include "execution/git/git_folders.h"
#include "execution/git/git_plain_config_files.h"
#include "harness/workspace/git_handles.h"
#include "mutation/allowed_roots.h"
#include "platform/canonical_path.h"
#include "platform/regular_file.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return path_display_text(path); }

// `canonical` must already be resolved. The roots are canonicalised here, so that both sides of
// the comparison have the same form.
bool inside_roots(const fs::path& canonical, const std::vector<std::string>& allowed_roots) {
  return find_containing_root(canonical, canonicalize_roots(allowed_roots)).has_value();
}

// The small text files of git's metadata (".git" files, "commondir"), read as git
// reads them: only the line ends at the end are dropped, so a blank at the end stays
// part of the path, as it does for git.
Result<std::string> read_metadata_text(const fs::path& path) {
  Result<std::string> bytes = read_regular_file(path, LinkPolicy::refuse);
  if (!bytes) return fail("GIT_READ_FAILED", "Cannot read " + shown(path) + ": " + bytes.error());
  if (!is_valid_utf8(*bytes))
    return fail("GIT_READ_FAILED", "Cannot read " + shown(path) + ": stream did not contain valid UTF-8");
  std::string text = std::move(*bytes);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The result may still hold ".." or links; the callers canonicalise it before use.
fs::path joined_unless_absolute(const fs::path& base, const std::string& target) {
  const fs::path named(target);
  return named.is_absolute() ? named : base / named;
}

// The git folder that the ".git" entry `entry` (in `holder`) names.
Result<fs::path> git_dir_of(const fs::path& entry, const fs::path& holder) {
  std::error_code error;
  // Inspects the entry without following it; a following status would report a link as the folder
  // or file behind it, and the refusal below would never apply.
  const fs::file_status status = fs::symlink_status(entry, error);
  if (error) return fail("GIT_STAT_FAILED", "Cannot inspect " + shown(entry) + ": " + os_error_text(error));
  if (fs::is_symlink(status)) return fail("SECURITY_BLOCKED", ".git path " + shown(entry) + " cannot be a symlink");
  if (fs::is_directory(status)) {
    Result<fs::path> git_dir = canonicalize_path(entry);
    if (!git_dir)
      return fail("GIT_METADATA_UNRESOLVED", "Cannot canonicalize git_dir " + shown(entry) + ": " + git_dir.error());
    return git_dir;
  }
  // Whatever is neither a link nor a folder is read as a ".git" file, the form that submodules and
  // linked worktrees use.
  const std::string text = TRY(read_metadata_text(entry));
  // git's own prefix, blank included; the rest is the path, nothing trimmed.
  if (!text.starts_with("gitdir: ")) return fail("GIT_METADATA_INVALID", "Invalid gitdir format in " + shown(entry));
  // 8 is the length of "gitdir: ". In the holder /r/lib, "gitdir: ../.git/modules/lib" gives
  // /r/lib/../.git/modules/lib, which resolves to /r/.git/modules/lib. Whether that lies inside
  // the roots is tested by locate_git_metadata_at.
  const fs::path target = joined_unless_absolute(holder, text.substr(8));
  Result<fs::path> git_dir = canonicalize_path(target);
  if (!git_dir)
    return fail("GIT_METADATA_UNRESOLVED", "Cannot canonicalize gitdir " + shown(target) + ": " + git_dir.error());
  return git_dir;
}

// The URL of the remote "origin"; none when the repository cannot be opened or has
// no such remote. Read from the repository's configuration (the remote's own URL,
// before any rewriting rule).
std::optional<std::string> read_origin_url(const fs::path& worktree_root) {
  git::Repository repository = git::open_repository(worktree_root.string());
  if (!repository) return std::nullopt;
  return git::origin_url(repository.get());
}

// Unlike a look at the entry itself, this takes a link with a missing target for absent.
bool exists_following_links(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

// `git_dir` comes back as it is when it has no "commondir", without a test against the roots;
// locate_git_metadata_at makes that test before it calls this.
Result<fs::path> resolve_git_common_dir(const fs::path& git_dir, const std::vector<std::string>& allowed_roots) {
  const fs::path file = git_dir / "commondir";
  if (!exists_following_links(file)) return git_dir;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (error) return fail("GIT_STAT_FAILED", "Cannot inspect " + shown(file) + ": " + os_error_text(error));
  if (fs::is_symlink(status))
    return fail("SECURITY_BLOCKED", "commondir file " + shown(file) + " cannot be a symlink");
  // A folder, pipe or device is refused by its type, before any attempt to read it.
  if (!fs::is_regular_file(status))
    return fail("SECURITY_BLOCKED", "commondir entry " + shown(file) + " must be a regular file");
  // A relative target counts from the git folder: "../.." in /r/.git/worktrees/w leads to /r/.git.
  const fs::path target = joined_unless_absolute(git_dir, TRY(read_metadata_text(file)));
  Result<fs::path> common_dir = canonicalize_path(target);
  if (!common_dir)
    return fail("GIT_METADATA_UNRESOLVED",
                "Cannot canonicalize commondir " + shown(target) + ": " + common_dir.error());
  if (!inside_roots(*common_dir, allowed_roots))
    return fail("SECURITY_BLOCKED",
                "Git repository common metadata is outside Allowed Roots (common_dir: " + shown(*common_dir) + ")");
  return common_dir;
}

// Finding no repository is a success with an empty layout; failures are kept for a working
// directory that cannot be resolved or lies outside the roots, and for metadata that is refused.
Result<std::optional<GitRepositoryLayout>> locate_git_metadata(const fs::path& cwd,
                                                               const std::vector<std::string>& allowed_roots) {
  if (allowed_roots.empty()) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "No Allowed Roots configured");
  Result<fs::path> canonical = canonicalize_path(cwd);
  if (!canonical)
    return fail("CWD_CANONICALIZE_FAILED", "Cannot canonicalize cwd " + shown(cwd) + ": " + canonical.error());
  // The root that contains the working directory is also where the walk upward ends.
  const std::optional<fs::path> root = find_containing_root(*canonical, canonicalize_roots(allowed_roots));
  if (!root) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "cwd " + shown(*canonical) + " is outside Allowed Roots");

  // The working directory and its folders up to its root, never above.
  fs::path holder = *canonical;
  // The nearest ".git" wins. Each folder is tested before it is compared with the root, so a
  // ".git" in the root itself still counts. With the root /r and cwd /r/a/b the walk tries /r/a/b,
  // /r/a and /r.
  for (;;) {
    if (exists_following_links(holder / ".git")) break;
    if (path_equals(holder, *root)) return std::optional<GitRepositoryLayout>();
    const fs::path parent = holder.parent_path();
    // Ends the walk where no parent is left, where a folder is its own parent as "/" is, or where
    // the next step would leave the root.
    if (parent.empty() || path_equals(parent, holder) || !path_lies_under(parent, *root))
      return std::optional<GitRepositoryLayout>();
    holder = parent;
  }

  return std::optional<GitRepositoryLayout>(TRY(locate_git_metadata_at(holder, allowed_roots)));
}

Result<GitRepositoryLayout> locate_git_metadata_at(const fs::path& holder, const std::vector<std::string>& allowed_roots) {
  GitRepositoryLayout layout;
  layout.worktree_root = holder;
  layout.git_dir = TRY(git_dir_of(holder / ".git", holder));
  // Tested before "commondir" is looked for, so no file is read from a git folder outside the
  // roots.
  if (!inside_roots(layout.git_dir, allowed_roots))
    return fail("SECURITY_BLOCKED",
                "Git repository metadata is outside Allowed Roots (git_dir: " + shown(layout.git_dir) + ")");
  layout.common_dir = TRY(resolve_git_common_dir(layout.git_dir, allowed_roots));
  return layout;
}

Result<std::optional<GitRepositoryLayout>> validate_git_repository(const fs::path& cwd,
                                                                   const std::vector<std::string>& allowed_roots) {
  std::optional<GitRepositoryLayout> located = TRY(locate_git_metadata(cwd, allowed_roots));
  if (!located) return located;
  // A reference into `located`, so the fingerprint and the origin set below are part of what is
  // returned.
  GitRepositoryLayout& layout = *located;
  // The two folders differ only when a "commondir" file names another place, as it does in a
  // linked worktree.
  const bool linked = !path_equals(layout.git_dir, layout.common_dir);
  // In a linked worktree both folders may hold a "config" and a "config.worktree", which makes
  // four files; otherwise the two folders are one and two files remain.
  std::vector<fs::path> files = {layout.common_dir / "config"};
  if (linked) files.push_back(layout.git_dir / "config");
  files.push_back(layout.git_dir / "config.worktree");
  if (linked) files.push_back(layout.common_dir / "config.worktree");
  std::vector<std::string> entries;
  for (const fs::path& file : files) {
    std::optional<std::string> entry = TRY(validate_git_config(file, allowed_roots));
    if (entry) entries.push_back(std::move(*entry));
  }
  // The linked worktrees' and the submodules' git folders, which git takes up when a
  // run enters them (a fetch into the submodules): held to the list of the runs
  // without a token, which the folders of an everyday submodule pass.
  CheckedGitConfig others;
  for (const OtherGitFolder& folder : TRY(other_git_folders(layout.common_dir, layout.git_dir, allowed_roots))) {
    const GitConfigPlaces places{allowed_roots, folder.git_dir, layout.worktree_root};
    for (const fs::path& file : folder.config_files) TRY_STATUS(check_plain_git_config_file(file, places, others));
  }
  // The repository's own files come first, then those of the other folders. The order must stay
  // the same from call to call, because revalidation compares the joined text.
  entries.insert(entries.end(), others.fingerprint.begin(), others.fingerprint.end());
  for (const std::string& entry : entries)
    layout.config_fingerprint += (layout.config_fingerprint.empty() ? "" : "|") + entry;
  // Comes last, because libgit2 parses the repository's configuration when it opens it, and by now
  // the files have passed their checks.
  layout.origin_url = read_origin_url(layout.worktree_root);
  return located;
}

// Outside a repository the target has empty fields and no origin; an ls-remote of a plain URL can
// run with such a target.
AuthenticatedGitTarget authenticated_target_of(const std::optional<GitRepositoryLayout>& layout) {
  if (!layout) return {};
  return {layout->config_fingerprint, layout->git_dir, layout->common_dir, layout->origin_url};
}

// `cwd` and `allowed_roots` must be those of the first validation, or the comparison says nothing
// about a change. A repository that no longer passes fails with the validation's own error, before
// anything is compared.
Result<void> revalidate_git_repository(const AuthenticatedGitTarget& target, const fs::path& cwd,
                                       const std::vector<std::string>& allowed_roots) {
  const AuthenticatedGitTarget fresh = authenticated_target_of(TRY(validate_git_repository(cwd, allowed_roots)));
  // The configuration is compared first, so an edited file is reported as such, even when the edit
  // also changed the origin.
  if (fresh.config_fingerprint != target.config_fingerprint)
    return fail("SECURITY_BLOCKED", "Git repository configuration changed after validation (TOCTOU detected)");
  if (!path_equals(fresh.git_dir, target.git_dir) || !path_equals(fresh.common_dir, target.common_dir))
    return fail("SECURITY_BLOCKED", "Git repository layout changed after validation (TOCTOU detected)");
  if (fresh.origin_url != target.origin_url)
    return fail("SECURITY_BLOCKED", "Git repository origin remote changed after validation (TOCTOU detected)");
  return {};
}

}  // namespace tessarune
