#include "harness/workspace/git_handles.h"

#include <iterator>
#include <mutex>
#include <string_view>

namespace tessarune::git {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // libgit2 1.5 knows only the extension "noop" by itself: a repository that keeps
    // per-worktree configuration (extensions.worktreeConfig) would not open.
    const char* extensions[] = {"worktreeconfig"};
    git_libgit2_opts(GIT_OPT_SET_EXTENSIONS, extensions, std::size(extensions));
  });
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

namespace {

constexpr std::string_view kRewritePrefix = "url.";
constexpr std::string_view kRewriteSuffix = ".insteadof";  // libgit2 gives keys in lower case

// The <base> of a "url.<base>.insteadof" entry name, or none for any other entry.
std::optional<std::string_view> rewrite_base(std::string_view name) {
  if (name.size() <= kRewritePrefix.size() + kRewriteSuffix.size() || !name.starts_with(kRewritePrefix) ||
      !name.ends_with(kRewriteSuffix))
    return std::nullopt;
  return name.substr(kRewritePrefix.size(), name.size() - kRewritePrefix.size() - kRewriteSuffix.size());
}

}  // namespace

std::optional<std::string> origin_url(git_repository* repository) {
  git_config* snapshot = nullptr;
  if (git_repository_config_snapshot(&snapshot, repository) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  Config config(snapshot);
  const char* url = nullptr;
  if (git_config_get_string(&url, config.get(), "remote.origin.url") != 0 || url == nullptr) {
    git_error_clear();
    return std::nullopt;
  }
  const std::string_view original = url;

  git_config_iterator* entries = nullptr;
  if (git_config_iterator_new(&entries, config.get()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  ConfigIterator iterator(entries);
  std::string_view best_base;
  std::size_t best_length = 0;
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, iterator.get()) == 0) {
    const std::optional<std::string_view> base = rewrite_base(entry->name);
    if (!base || entry->value == nullptr) continue;
    const std::string_view prefix = entry->value;
    if (prefix.size() > best_length && original.starts_with(prefix)) {
      best_base = *base;
      best_length = prefix.size();
    }
  }
  git_error_clear();  // the iterator ends with GIT_ITEROVER
  if (best_length == 0) return std::string(original);
  return std::string(best_base) + std::string(original.substr(best_length));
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
