#include "harness/workspace/git_handles.h"

#include <mutex>

namespace tessarune::git {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

Repository open_repository(const std::string& folder) {
  ensure_libgit2();
  git_repository* repository = nullptr;
  if (git_repository_open(&repository, folder.c_str()) != 0) {
    git_error_clear();
    return nullptr;
  }
  return Repository(repository);
}

Reference lookup_reference(git_repository* repository, const char* name) {
  git_reference* reference = nullptr;
  if (git_reference_lookup(&reference, repository, name) != 0) {
    git_error_clear();
    return nullptr;
  }
  return Reference(reference);
}

std::string oid_text(const git_oid& oid) {
  char text[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(text, sizeof text, &oid);
  return text;
}

std::string take_last_error() {
  const git_error* error = git_error_last();
  std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  git_error_clear();
  return message;
}

}  // namespace tessarune::git
