/*
 * Walks a repository from its object stores through its configuration files, its other git folders
 * and ".gitmodules", then descends into the checked-out submodules and does the same there. One
 * Walk goes by reference through the whole descent and gathers the fingerprint entries, the files
 * already judged and the folders to list. A failure ends the walk at once. The listings come after
 * it, one per gathered folder, so they run only when the files found by the walk have passed.
 */
#include "execution/git/git_plain_repository_check.h"

#include <git2.h>

#include <system_error>

#include "execution/git/git_config_lines.h"
#include "execution/git/git_config_listing.h"
#include "execution/git/git_folders.h"
#include "execution/git/git_repository_validation.h"
#include "harness/workspace/git_handles.h"
#include "platform/canonical_path.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Submodules inside submodules, and object stores borrowing from others, this deep.
constexpr int kNestingLimit = 5;

using Index = std::unique_ptr<git_index, git::Freer<git_index, git_index_free>>;

// Shared by the repository and all its submodules: a configuration file reached by two ways is
// judged once, because `config.files` is not reset between them.
struct Walk {
  std::vector<std::string> allowed_roots;
  CheckedGitConfig config;
  std::vector<std::string> other_files;  // fingerprint entries of the metadata files read
  // The working folders whose configuration git lists, with the places of their repository.
  std::vector<std::pair<fs::path, GitConfigPlaces>> listings;
};

// Looks at the entry itself, so a dangling link counts as present. An error other than not-found
// counts as present too, which leads to an attempt to read instead of a file passed over.
bool exists_unfollowed(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// A small metadata file: refused when it is a link; its lines, noted in the fingerprint.
Result<std::optional<std::vector<std::string>>> read_lines(const fs::path& path, Walk& walk) {
  if (!exists_unfollowed(path)) return std::optional<std::vector<std::string>>();
  Result<std::string> bytes = read_regular_file(path, LinkPolicy::refuse);
  if (!bytes) return fail("GIT_READ_FAILED", "Cannot read " + path_display_text(path) + ": " + bytes.error());
  walk.other_files.push_back(path_display_text(path) + ":" + sha256_hex(*bytes));
  std::vector<std::string> lines;
  // Cuts at each line feed and drops one carriage return before it: "a\r\n\nb" gives "a", "" and
  // "b". A line feed at the very end adds no empty line.
  for (std::size_t start = 0; start < bytes->size();) {
    std::size_t end = bytes->find('\n', start);
    if (end == std::string::npos) end = bytes->size();
    std::string line = bytes->substr(start, end - start);
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return std::optional<std::vector<std::string>>(std::move(lines));
}

// The object stores `objects` borrows from, each inside the roots, and theirs in turn.
Result<void> check_alternates(const fs::path& objects, Walk& walk, int depth) {
  const std::optional<std::vector<std::string>> http = TRY(read_lines(objects / "info" / "http-alternates", walk));
  // The stores named here are reached over HTTP and have no place inside the roots, so a single
  // non-empty line refuses the repository.
  if (http)
    for (const std::string& line : *http)
      if (!line.empty()) return metadata_outside_roots("http-alternates", fs::path(line));
  const std::optional<std::vector<std::string>> lines = TRY(read_lines(objects / "info" / "alternates", walk));
  if (!lines) return {};
  for (const std::string& line : *lines) {
    if (line.empty() || line.starts_with('#')) continue;
    fs::path resolved;
    // A relative entry counts from the store that names it. A line with a leading quote is not
    // unquoted but refused as written; `resolved` is still empty then, hence the choice of text
    // for the message.
    if (line.starts_with('"') || !resolves_inside_roots(fs::path(line), objects, walk.allowed_roots, resolved))
      return metadata_outside_roots("alternates", line.starts_with('"') ? fs::path(line) : resolved);
    // The first store has depth 0, so a chain of five borrowed stores passes and a sixth is
    // refused. The limit also ends a cycle, such as a store that names itself.
    if (depth >= kNestingLimit) return metadata_outside_roots("alternates", resolved);
    TRY_STATUS(check_alternates(resolved, walk, depth + 1));
  }
  return {};
}

// git never runs a submodule's "update" command from ".gitmodules"; none may stand there.
Result<void> check_gitmodules(const fs::path& worktree_root, Walk& walk) {
  const fs::path path = worktree_root / ".gitmodules";
  if (!exists_unfollowed(path)) return {};
  Result<std::string> bytes = read_regular_file(path, LinkPolicy::refuse);
  if (!bytes) return fail("GIT_READ_FAILED", "Cannot read " + path_display_text(path) + ": " + bytes.error());
  walk.other_files.push_back(path_display_text(path) + ":" + sha256_hex(*bytes));
  std::optional<std::string> refusal;
  Result<void> parsed = parse_git_config_lines(*bytes, [&](const GitConfigDirective& directive) -> Result<void> {
    // Only a value beginning with "!" is a command: "update = rebase" passes, "update = !make" is
    // refused. The key is compared in lower case because git ignores the case of keys.
    if (ascii_lower(directive.key) != "update" || !directive.value.starts_with('!')) return {};
    std::string name(directive.section);
    if (directive.subsection) name += "." + std::string(*directive.subsection);
    refusal = "SECURITY_BLOCKED: Directive '" + name + "." + std::string(directive.key) +
              "' is not on the permitted Git config allowlist";
    return fail(*refusal);
  }, path_display_text(path));
  if (!parsed) return fail(refusal.value_or(parsed.error()));
  return {};
}

// The folders of the submodules that git would enter: the gitlinks of the index
// whose folder holds a ".git".
Result<std::vector<fs::path>> checked_out_submodules(const GitRepositoryLayout& layout) {
  const fs::path path = layout.git_dir / "index";
  if (!exists_unfollowed(path)) return std::vector<fs::path>();
  git::ensure_libgit2();
  git_index* opened = nullptr;
  if (git_index_open(&opened, path.c_str()) != 0)
    return fail("GIT_READ_FAILED", "Cannot read " + path_display_text(path) + ": " + git::take_last_error());
  // Takes ownership right after the open, so that each return below frees the index. The entries
  // fetched from it are borrowed and must not outlive it.
  Index index(opened);
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    // A gitlink is the entry with the commit mode; files and links in the index carry other modes.
    if (entry == nullptr || entry->mode != GIT_FILEMODE_COMMIT) continue;
    const fs::path folder = layout.worktree_root / entry->path;
    std::error_code error;
    if (fs::exists(folder / ".git", error)) folders.push_back(folder);
  }
  return folders;
}

// A git folder's object store, which may itself be a link elsewhere, and the stores it
// borrows from.
Result<void> check_objects(const fs::path& git_dir, Walk& walk) {
  fs::path objects;
  if (!resolves_inside_roots(git_dir / "objects", git_dir, walk.allowed_roots, objects))
    return metadata_outside_roots("objects", objects);
  // The resolved path is handed on, so relative alternates count from the real store and not from
  // a link to it.
  return check_alternates(objects, walk, 0);
}

// The linked worktrees' and the submodules' own git folders, whose configuration git
// reads once a run takes them up.
Result<void> check_other_git_folders(const GitRepositoryLayout& layout, Walk& walk) {
  for (const OtherGitFolder& folder : TRY(other_git_folders(layout.common_dir, layout.git_dir, walk.allowed_roots))) {
    // The folder's own git_dir serves for its core.worktree, while relative remotes count from the
    // worktree of the repository that keeps it.
    const GitConfigPlaces places{walk.allowed_roots, folder.git_dir, layout.worktree_root};
    for (const fs::path& file : folder.config_files) TRY_STATUS(check_plain_git_config_file(file, places, walk.config));
    // A linked worktree shares the object store of the common folder, which check_repository has
    // already covered. A submodule has a store of its own, once it exists.
    if (folder.submodule && exists_unfollowed(folder.git_dir / "objects")) TRY_STATUS(check_objects(folder.git_dir, walk));
  }
  return {};
}

// A submodule's ".git" file must name a folder inside its superproject's git folder,
// where git keeps it.
Result<void> check_submodule_git_dir(const fs::path& folder, const GitRepositoryLayout& submodule,
                                     const GitRepositoryLayout& superproject) {
  std::error_code error;
  // A real ".git" folder stands in the checkout itself, and locate_git_metadata_at has already
  // found it inside the roots.
  if (fs::is_directory(fs::symlink_status(folder / ".git", error))) return {};
  // Lying inside the roots is not enough here: for a superproject at /r, /r/.git/modules/lib
  // passes and /r/other/.git is refused.
  if (path_lies_under(submodule.git_dir, superproject.common_dir)) return {};
  return fail("SECURITY_BLOCKED", "Git submodule metadata is outside the repository's git folder (gitdir: " +
                                      path_display_text(submodule.git_dir) + ")");
}

// `layout` must come from the locating functions, which have resolved its folders and checked them
// against the roots. `depth` is 0 for the run's own repository and grows by one with each level of
// submodules.
Result<void> check_repository(const GitRepositoryLayout& layout, Walk& walk, int depth) {
  const GitConfigPlaces places{walk.allowed_roots, layout.git_dir, layout.worktree_root};
  TRY_STATUS(check_objects(layout.common_dir, walk));
  const bool linked = !path_equals(layout.git_dir, layout.common_dir);
  std::vector<fs::path> files = {layout.common_dir / "config"};
  // Outside a linked worktree both folders are the same, and the extra paths would only note an
  // absent file twice.
  if (linked) files.push_back(layout.git_dir / "config");
  files.push_back(layout.git_dir / "config.worktree");
  if (linked) files.push_back(layout.common_dir / "config.worktree");
  for (const fs::path& file : files) TRY_STATUS(check_plain_git_config_file(file, places, walk.config));
  TRY_STATUS(check_other_git_folders(layout, walk));
  TRY_STATUS(check_gitmodules(layout.worktree_root, walk));
  // Added before the submodules are entered, so the front of the list belongs to the outermost
  // repository, as check_plain_git_repository expects.
  walk.listings.emplace_back(layout.worktree_root, places);
  for (const fs::path& folder : TRY(checked_out_submodules(layout))) {
    if (depth >= kNestingLimit)
      return fail("SECURITY_BLOCKED", "Git submodules nest too deep at " + path_display_text(folder));
    const GitRepositoryLayout submodule = TRY(locate_git_metadata_at(folder, walk.allowed_roots));
    // Must come before the descent, so that nothing more is read from a git folder that lies in
    // the wrong place.
    TRY_STATUS(check_submodule_git_dir(folder, submodule, layout));
    TRY_STATUS(check_repository(submodule, walk, depth + 1));
  }
  return {};
}

}  // namespace

Result<std::string> check_plain_git_repository(const fs::path& cwd, const std::vector<std::string>& allowed_roots,
                                               const ChildCommand& listing) {
  const std::optional<GitRepositoryLayout> located = TRY(locate_git_metadata(cwd, allowed_roots));
  Walk walk;
  walk.allowed_roots = allowed_roots;
  if (located) TRY_STATUS(check_repository(*located, walk, 0));
  // The run's own folder first: git reads its repository's configuration from there.
  if (walk.listings.empty()) walk.listings.emplace_back(cwd, GitConfigPlaces{allowed_roots, cwd, cwd});
  // Only the folder is replaced; the places stay those of the repository, so its relative paths
  // still count from its worktree root.
  walk.listings.front().first = cwd;
  for (const auto& [folder, places] : walk.listings) {
    ChildCommand git = listing;
    git.cwd = folder;
    TRY_STATUS(check_git_config_listing(std::move(git), walk.config, places));
  }
  std::string fingerprint;
  // The order of the entries is part of the fingerprint, since two of them are compared as text:
  // configuration files first, then the other metadata files, each group in the order of the walk.
  for (const std::vector<std::string>* entries : {&walk.config.fingerprint, &walk.other_files})
    for (const std::string& entry : *entries) fingerprint += (fingerprint.empty() ? "" : "|") + entry;
  return fingerprint;
}

}  // namespace tessarune
