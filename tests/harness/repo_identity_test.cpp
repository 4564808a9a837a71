// What a folder's repository says about itself, read from repositories the tests
// make with libgit2.

#include <gtest/gtest.h>

#include <filesystem>

#include "harness/workspace/repo_fingerprint.h"
#include "harness/workspace/repo_identity.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::GitFixture;

class RepoIdentity : public ::testing::Test {
 protected:
  fs::path repo_path() const { return scratch_ / "repo"; }
  std::string git_dir() const { return (repo_path() / ".git").string(); }
  test::ScratchDir scratch_;
};

TEST_F(RepoIdentity, AFolderThatIsNoRepositoryTopReportsNothing) {
  GitFixture repo(repo_path());
  repo.write("src/main.cpp", "int main() {}\n");
  repo.commit_all();
  fs::create_directories(scratch_ / "plain");
  for (const fs::path& folder : {scratch_ / "plain", repo_path() / "src", scratch_ / "missing"}) {
    const GitState git = detect_repo_identity(folder);
    EXPECT_EQ(git, GitState{}) << folder;
    EXPECT_FALSE(git.is_repo);
    EXPECT_EQ(git.status.state, GitWorktreeState::clean);
    EXPECT_EQ(find_root_commit(folder), std::nullopt);
  }
}

TEST_F(RepoIdentity, AnEmptyRepositoryHasOnlyItsFingerprint) {
  GitFixture repo(repo_path());
  const GitState git = detect_repo_identity(repo_path());
  EXPECT_TRUE(git.is_repo);
  EXPECT_EQ(git.branch, std::nullopt);
  EXPECT_EQ(git.head, std::nullopt);
  EXPECT_EQ(git.default_branch, std::nullopt);
  EXPECT_EQ(git.remote, std::nullopt);
  EXPECT_EQ(git.status.state, GitWorktreeState::clean);
  EXPECT_EQ(git.repo_fingerprint, compute_repo_fingerprint_v3(git_dir(), std::nullopt));
  EXPECT_EQ(git.repo_fingerprint_version, 3);
  EXPECT_EQ(git.repo_fingerprint->size(), 64u);
}

TEST_F(RepoIdentity, HeadBranchAndRootCommit) {
  GitFixture repo(repo_path());
  repo.write("a.txt", "1");
  const std::string root = repo.commit_all("first");
  repo.write("a.txt", "2");
  repo.commit_all("second");
  const std::string head = repo.commit_chain(30);

  const GitState git = detect_repo_identity(repo_path());
  EXPECT_EQ(git.branch, "main");
  EXPECT_EQ(git.head, head);
  EXPECT_EQ(git.default_branch, "main");
  EXPECT_EQ(find_root_commit(repo_path()), root);
  EXPECT_EQ(git.repo_fingerprint, compute_repo_fingerprint_v3(git_dir(), root));
  // The fingerprint does not move with new commits; the .git folder opens the same repository.
  repo.commit_chain(1);
  EXPECT_EQ(detect_repo_identity(repo_path()).repo_fingerprint, git.repo_fingerprint);
  EXPECT_EQ(detect_repo_identity(repo_path() / ".git").repo_fingerprint, git.repo_fingerprint);

  repo.detach_head();
  const GitState detached = detect_repo_identity(repo_path());
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.head, repo.head_id());
}

TEST_F(RepoIdentity, DefaultBranchRules) {
  struct Case {
    std::string name;
    std::vector<std::string> branches;          // local, besides the checked-out one
    std::vector<std::string> remote_branches;   // under refs/remotes/origin/
    std::optional<std::string> remote_head;     // target of refs/remotes/origin/HEAD
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"remote-head", {"main"}, {"develop"}, "refs/remotes/origin/develop", "develop"},
      {"remote-head-elsewhere", {"master"}, {"develop"}, "refs/heads/develop", "master"},
      {"main-and-master", {"main", "master"}, {}, std::nullopt, "main"},
      {"remote-master", {}, {"master"}, std::nullopt, "master"},
      {"neither", {}, {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    GitFixture repo(scratch_ / c.name, "work");
    repo.write("f", "x");
    const std::string commit = repo.commit_all();
    for (const std::string& branch : c.branches) repo.set_reference("refs/heads/" + branch, commit);
    for (const std::string& branch : c.remote_branches) repo.set_reference("refs/remotes/origin/" + branch, commit);
    if (c.remote_head) repo.set_symbolic_reference("refs/remotes/origin/HEAD", *c.remote_head);
    const GitState git = detect_repo_identity(scratch_ / c.name);
    EXPECT_EQ(git.default_branch, c.expected) << c.name;
    EXPECT_EQ(git.branch, "work") << c.name;
  }
}

TEST_F(RepoIdentity, TheRemoteIsStoredWithoutCredentials) {
  GitFixture repo(repo_path());
  repo.set_origin("  https://x-access-token:ghp_secret123@GitHub.com/Org/Repo.git ");
  const GitState git = detect_repo_identity(repo_path());
  EXPECT_EQ(git.remote, "https://github.com/Org/Repo.git");
}

TEST_F(RepoIdentity, TheRemoteIsRewrittenByTheLongestInsteadOfPrefix) {
  GitFixture repo(repo_path());
  repo.set_origin("gh:Org/Repo.git");
  repo.set_config("url.https://example.invalid/.insteadOf", "g");
  repo.set_config("url.https://github.com/.insteadOf", "gh:");
  repo.set_config("user.name", "Someone");
  EXPECT_EQ(detect_repo_identity(repo_path()).remote, "https://github.com/Org/Repo.git");

  GitFixture plain(scratch_ / "plain");
  EXPECT_EQ(detect_repo_identity(scratch_ / "plain").remote, std::nullopt);
}

TEST_F(RepoIdentity, ChangedFilesAreCountedAndListedUpToTwoHundred) {
  GitFixture repo(repo_path());
  repo.write(".gitignore", "build/\n*.log\n");
  repo.write("tracked.txt", "1");
  repo.commit_all();
  repo.write("debug.log", "ignored");
  repo.write("build/out.o", "ignored");
  EXPECT_EQ(detect_repo_identity(repo_path()).status.state, GitWorktreeState::clean);

  for (int i = 0; i < 199; ++i) repo.write("new/file" + std::to_string(i) + ".txt", "x");
  repo.write("tracked.txt", "2");
  GitState git = detect_repo_identity(repo_path());
  EXPECT_EQ(git.status.state, GitWorktreeState::dirty);
  EXPECT_EQ(git.changed_file_count, 200u);
  EXPECT_EQ(git.changed_files.size(), 200u);
  EXPECT_FALSE(git.changed_files_truncated);
  // Each file of an untracked folder counts, by its path in the working tree.
  EXPECT_NE(std::find(git.changed_files.begin(), git.changed_files.end(), "new/file7.txt"), git.changed_files.end());
  EXPECT_NE(std::find(git.changed_files.begin(), git.changed_files.end(), "tracked.txt"), git.changed_files.end());

  for (int i = 199; i < 249; ++i) repo.write("new/file" + std::to_string(i) + ".txt", "x");
  git = detect_repo_identity(repo_path());
  EXPECT_EQ(git.changed_file_count, 250u);
  EXPECT_EQ(git.changed_files.size(), 200u);
  EXPECT_TRUE(git.changed_files_truncated);
}

TEST_F(RepoIdentity, ABareRepositoryHasNoReadableStatus) {
  GitFixture repo(repo_path(), "main", /*bare=*/true);
  const GitState git = detect_repo_identity(repo_path());
  EXPECT_TRUE(git.is_repo);
  EXPECT_EQ(git.status.state, GitWorktreeState::unknown);
  EXPECT_TRUE(git.status.error.starts_with("GIT_STATUS_ERROR: ")) << git.status.error;
  EXPECT_EQ(git.changed_file_count, 0u);
  EXPECT_EQ(git.repo_fingerprint, compute_repo_fingerprint_v3(repo_path().string(), std::nullopt));
}

}  // namespace
}  // namespace tessarune
