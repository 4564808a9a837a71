#pragma once
// Owned libgit2 handles, each freed when it goes out of scope, and the library's
// one-time initialisation. Every read of a repository opens its own handles and
// frees them all before it returns.

#include <git2.h>

#include <memory>
#include <optional>
#include <string>

namespace tessarune::git {

// Initialises libgit2 once per process (never shut down).
void ensure_libgit2();

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* handle) const { Free(handle); }
};

using Repository = std::unique_ptr<git_repository, Freer<git_repository, git_repository_free>>;
using Reference = std::unique_ptr<git_reference, Freer<git_reference, git_reference_free>>;
using StatusList = std::unique_ptr<git_status_list, Freer<git_status_list, git_status_list_free>>;
using Revwalk = std::unique_ptr<git_revwalk, Freer<git_revwalk, git_revwalk_free>>;
using Commit = std::unique_ptr<git_commit, Freer<git_commit, git_commit_free>>;
using Config = std::unique_ptr<git_config, Freer<git_config, git_config_free>>;
using ConfigIterator = std::unique_ptr<git_config_iterator, Freer<git_config_iterator, git_config_iterator_free>>;

// Opens exactly `folder` (a working tree, its .git folder or a bare repository); the
// folders above it are never searched. None when it is no repository.
Repository open_repository(const std::string& folder);

// The reference of that full name, or none.
Reference lookup_reference(git_repository* repository, const char* name);

// The URL of the remote "origin" as git fetches from it: remote.origin.url, rewritten by
// the longest matching url.<base>.insteadOf prefix. None when the repository has no such
// URL or its configuration cannot be read. (git_remote_lookup gives the same URL but, in
// libgit2 1.5, leaks memory for every configuration entry its insteadOf search passes over.)
std::optional<std::string> origin_url(git_repository* repository);

// An object id as 40 lower-case hexadecimal digits.
std::string oid_text(const git_oid& oid);

// The message of the last libgit2 failure on this thread, then clears it.
std::string take_last_error();

}  // namespace tessarune::git
