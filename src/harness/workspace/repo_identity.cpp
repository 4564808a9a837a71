#include "harness/workspace/repo_identity.h"

#include "harness/workspace/git_handles.h"
#include "harness/workspace/remote_url.h"
#include "harness/workspace/repo_fingerprint.h"
#include "platform/canonical_path.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::string_view kRemoteHeadPrefix = "refs/remotes/origin/";
// Index new, modified, deleted, renamed, type change; working tree new, modified,
// deleted, type change, renamed. Conflicted, unreadable and ignored alone do not count.
constexpr unsigned kChangedStatusMask = 0xF9F;
// A walker that keeps failing without moving on is given up on.
constexpr int kWalkErrorsInARow = 64;

git::Reference resolve_head(git_repository* repository) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repository) != 0) {
    git_error_clear();
    return nullptr;
  }
  return git::Reference(head);
}

void read_head(git_repository* repository, GitState& git) {
  git::Reference head = resolve_head(repository);
  if (!head) return;
  if (git_reference_is_branch(head.get())) {
    const char* name = git_reference_shorthand(head.get());
    if (name != nullptr && is_valid_utf8(name)) git.branch = name;
  }
  if (const git_oid* target = git_reference_target(head.get())) git.head = git::oid_text(*target);
}

bool reference_exists(git_repository* repository, const char* name) {
  return git::lookup_reference(repository, name) != nullptr;
}

std::optional<std::string> find_default_branch(git_repository* repository) {
  if (git::Reference remote_head = git::lookup_reference(repository, "refs/remotes/origin/HEAD");
      remote_head && git_reference_type(remote_head.get()) == GIT_REFERENCE_SYMBOLIC) {
    const char* target = git_reference_symbolic_target(remote_head.get());
    if (target != nullptr && std::string_view(target).starts_with(kRemoteHeadPrefix))
      return to_utf8_lossy(std::string_view(target).substr(kRemoteHeadPrefix.size()));
  }
  if (reference_exists(repository, "refs/heads/main") || reference_exists(repository, "refs/remotes/origin/main"))
    return "main";
  if (reference_exists(repository, "refs/heads/master") || reference_exists(repository, "refs/remotes/origin/master"))
    return "master";
  return std::nullopt;
}

std::optional<std::string> read_origin_remote(git_repository* repository) {
  const std::optional<std::string> url = git::origin_url(repository);
  if (!url || !is_valid_utf8(*url)) return std::nullopt;
  return normalize_remote_url(*url);
}

std::optional<std::string> root_commit_of(git_repository* repository) {
  git::Reference head = resolve_head(repository);
  const git_oid* target = head ? git_reference_target(head.get()) : nullptr;
  if (target == nullptr) return std::nullopt;
  git_revwalk* created = nullptr;
  if (git_revwalk_new(&created, repository) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  git::Revwalk walk(created);
  // A failed push leaves a walk that yields nothing.
  if (git_revwalk_push(walk.get(), target) != 0) git_error_clear();
  git_oid id;
  for (int errors = 0; errors < kWalkErrorsInARow;) {
    const int stepped = git_revwalk_next(&id, walk.get());
    if (stepped == GIT_ITEROVER) break;
    if (stepped != 0) {
      git_error_clear();
      ++errors;
      continue;
    }
    errors = 0;
    git_commit* looked_up = nullptr;
    if (git_commit_lookup(&looked_up, repository, &id) != 0) {
      git_error_clear();
      continue;
    }
    git::Commit commit(looked_up);
    if (git_commit_parentcount(commit.get()) == 0) return git::oid_text(id);
  }
  return std::nullopt;
}

std::string git_dir_text(git_repository* repository) {
  const char* reported = git_repository_path(repository);
  const std::filesystem::path path(reported != nullptr ? reported : "");
  Result<std::filesystem::path> canonical = canonicalize_path(path);
  return path_display_text(canonical ? *canonical : path);
}

const char* entry_path(const git_status_entry& entry) {
  const git_diff_delta* delta = entry.head_to_index != nullptr ? entry.head_to_index : entry.index_to_workdir;
  if (delta == nullptr) return nullptr;
  return delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
}

void read_status(git_repository* repository, GitState& git) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.flags |= GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  options.flags &= ~static_cast<unsigned>(GIT_STATUS_OPT_INCLUDE_IGNORED);
  git_status_list* created = nullptr;
  if (git_status_list_new(&created, repository, &options) != 0) {
    git.status = GitWorktreeStatus::unknown("GIT_STATUS_ERROR: " + git::take_last_error());
    return;
  }
  git::StatusList list(created);
  const std::size_t count = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    if (entry == nullptr || (static_cast<unsigned>(entry->status) & kChangedStatusMask) == 0) continue;
    ++git.changed_file_count;
    git.status = GitWorktreeStatus::dirty();
    const char* path = entry_path(*entry);
    if (path == nullptr || !is_valid_utf8(path)) continue;
    if (git.changed_files.size() < kChangedFilesListed) {
      git.changed_files.emplace_back(path);
    } else {
      git.changed_files_truncated = true;
    }
  }
}

}  // namespace

RepoIdentity read_repo_identity(const std::filesystem::path& folder) {
  RepoIdentity identity;
  git::Repository repository = git::open_repository(folder.string());
  if (!repository) return identity;
  GitState& git = identity.git;
  git.is_repo = true;
  read_head(repository.get(), git);
  git.default_branch = find_default_branch(repository.get());
  git.remote = read_origin_remote(repository.get());
  identity.root_commit = root_commit_of(repository.get());
  git.repo_fingerprint = compute_repo_fingerprint_v3(git_dir_text(repository.get()), identity.root_commit);
  git.repo_fingerprint_version = kRepoFingerprintVersion;
  read_status(repository.get(), git);
  return identity;
}

GitState detect_repo_identity(const std::filesystem::path& folder) { return read_repo_identity(folder).git; }

std::optional<std::string> find_root_commit(const std::filesystem::path& folder) {
  git::Repository repository = git::open_repository(folder.string());
  if (!repository) return std::nullopt;
  return root_commit_of(repository.get());
}

}  // namespace tessarune
