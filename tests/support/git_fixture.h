#pragma once
// Git repositories made by tests through libgit2: files, commits, branches, a
// detached HEAD, remote-tracking references and the remote "origin".

#include <git2.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "harness/workspace/git_handles.h"
#include "support/temp_dir.h"

namespace tessarune::test {

inline void git_check(int code, const char* what) {
  if (code != 0) {
    const git_error* error = git_error_last();
    throw std::runtime_error(std::string(what) + ": " + (error && error->message ? error->message : "?"));
  }
}

class GitFixture {
 public:
  // A new repository with a working tree at `folder` (made as needed), HEAD on the
  // unborn branch `branch`; `bare` makes a bare one.
  explicit GitFixture(const std::filesystem::path& folder, const std::string& branch = "main", bool bare = false)
      : folder_(folder) {
    git::ensure_libgit2();
    git_repository_init_options options;
    git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    options.flags = GIT_REPOSITORY_INIT_MKPATH | (bare ? GIT_REPOSITORY_INIT_BARE : 0);
    options.initial_head = branch.c_str();
    git_repository* repository = nullptr;
    git_check(git_repository_init_ext(&repository, folder.c_str(), &options), "init");
    repository_.reset(repository);
  }

  git_repository* get() const { return repository_.get(); }
  const std::filesystem::path& folder() const { return folder_; }

  void write(const std::string& relative, const std::string& content) const { write_text(folder_ / relative, content); }

  // Stages every file of the working tree (ignored ones excepted) and commits it on
  // HEAD, with HEAD's commit as parent when there is one. Returns the commit id.
  std::string commit_all(const std::string& message = "change") const {
    git_index* raw_index = nullptr;
    git_check(git_repository_index(&raw_index, get()), "index");
    std::unique_ptr<git_index, git::Freer<git_index, git_index_free>> index(raw_index);
    git_check(git_index_add_all(index.get(), nullptr, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr), "add");
    git_check(git_index_write(index.get()), "write index");
    git_oid tree_id;
    git_check(git_index_write_tree(&tree_id, index.get()), "write tree");
    return commit_tree(tree_id, message);
  }

  // `count` commits one after another on HEAD, all with HEAD's tree (or an empty
  // one): a long history made quickly.
  std::string commit_chain(int count) const {
    git_oid tree_id;
    git_object* head_tree = nullptr;
    if (git_revparse_single(&head_tree, get(), "HEAD^{tree}") == 0) {
      git_oid_cpy(&tree_id, git_object_id(head_tree));
      git_object_free(head_tree);
    } else {
      git_error_clear();
      git_treebuilder* builder = nullptr;
      git_check(git_treebuilder_new(&builder, get(), nullptr), "tree builder");
      git_check(git_treebuilder_write(&tree_id, builder), "empty tree");
      git_treebuilder_free(builder);
    }
    std::string last;
    for (int i = 0; i < count; ++i) last = commit_tree(tree_id, "commit " + std::to_string(i));
    return last;
  }

  std::string head_id() const {
    git_oid id;
    git_check(git_reference_name_to_id(&id, get(), "HEAD"), "HEAD");
    return git::oid_text(id);
  }

  void detach_head() const { git_check(git_repository_detach_head(get()), "detach"); }

  void set_reference(const std::string& name, const std::string& commit_id) const {
    git_oid id;
    git_check(git_oid_fromstr(&id, commit_id.c_str()), "oid");
    git_reference* reference = nullptr;
    git_check(git_reference_create(&reference, get(), name.c_str(), &id, 1, nullptr), "reference");
    git_reference_free(reference);
  }

  void set_symbolic_reference(const std::string& name, const std::string& target) const {
    git_reference* reference = nullptr;
    git_check(git_reference_symbolic_create(&reference, get(), name.c_str(), target.c_str(), 1, nullptr),
              "symbolic reference");
    git_reference_free(reference);
  }

  // Written straight into the configuration: libgit2's own remote creation leaks memory.
  void set_origin(const std::string& url) const {
    set_config("remote.origin.url", url);
    set_config("remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*");
  }

  void set_config(const std::string& name, const std::string& value) const {
    git_config* config = nullptr;
    git_check(git_repository_config(&config, get()), "config");
    const int status = git_config_set_string(config, name.c_str(), value.c_str());
    git_config_free(config);
    git_check(status, "config value");
  }

 private:
  std::string commit_tree(const git_oid& tree_id, const std::string& message) const {
    git_tree* tree = nullptr;
    git_check(git_tree_lookup(&tree, get(), &tree_id), "tree");
    git_signature* signature = nullptr;
    git_check(git_signature_new(&signature, "Test", "test@example.invalid", 1700000000, 0), "signature");
    git_commit* parent = nullptr;
    git_oid parent_id;
    if (git_reference_name_to_id(&parent_id, get(), "HEAD") == 0) {
      git_check(git_commit_lookup(&parent, get(), &parent_id), "parent");
    } else {
      git_error_clear();
    }
    const git_commit* parents[] = {parent};
    git_oid commit_id;
    const int created = git_commit_create(&commit_id, get(), "HEAD", signature, signature, nullptr, message.c_str(),
                                          tree, parent ? 1 : 0, parents);
    git_commit_free(parent);
    git_signature_free(signature);
    git_tree_free(tree);
    git_check(created, "commit");
    return git::oid_text(commit_id);
  }

  std::filesystem::path folder_;
  git::Repository repository_;
};

}  // namespace tessarune::test
