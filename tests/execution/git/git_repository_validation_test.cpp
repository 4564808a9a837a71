// The repository around a run's working directory: its shapes, where its metadata
// may lie, its configuration files and their fingerprint, and the second validation.

#include "execution/git/git_repository_validation.h"

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Both sections hold only directives the validation permits, and the origin URL is what a valid
// layout reports. The text ends with a newline, so a test can append a further section or line
// directly.
const std::string kFreshConfig =
    "[core]\n\trepositoryformatversion = 0\n\tbare = false\n"
    "[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n\tfetch = +refs/heads/*:refs/remotes/origin/*\n";

// Each test lays out git folders by hand under a temporary folder and compares one string from
// validated(), which carries either the refusal or the whole layout. No git program is needed.
class GitRepositoryValidation : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  fs::path root = temp.make_dir("root");
  // Members are initialised in declaration order, so temp and root must stay above this line.
  // Tests reassign the list to narrow or empty what a run may reach.
  std::vector<std::string> roots = {root.string()};

  // A minimal repository that libgit2 opens, with that configuration.
  static void make_git_dir(const fs::path& git_dir, const std::optional<std::string>& config) {
    // A folder counts as a git folder only with "objects", "refs" and "HEAD"; without one of them
    // libgit2 would not open it.
    fs::create_directories(git_dir / "objects");
    fs::create_directories(git_dir / "refs" / "heads");
    test::write_text(git_dir / "HEAD", "ref: refs/heads/main\n");
    // With nullopt there is no "config" at all, which leaves the name free for a test to put a
    // link or a folder there.
    if (config) test::write_text(git_dir / "config", *config);
  }
  std::string validated(const fs::path& cwd) {
    Result<std::optional<GitRepositoryLayout>> layout = validate_git_repository(cwd, roots);
    if (!layout) return layout.error();
    // The result has two layers: an error is a refusal, while success with an empty optional means
    // that no repository surrounds the directory.
    if (!*layout) return "none";
    return (*layout)->worktree_root.string() + " | " + (*layout)->git_dir.string() + " | " +
           (*layout)->common_dir.string() + " | " + (*layout)->origin_url.value_or("<no origin>");
  }
  // Builds the fingerprint's part for one file, its path and the hash of its content. Since the
  // content is read at the time of the call, call it before changing the file again.
  static std::string entry(const fs::path& file) { return file.string() + ":" + sha256_hex(test::read_text(file)); }
};

TEST_F(GitRepositoryValidation, FindsTheRepositoryFromTheWorkingDirectoryUpToItsRootOnly) {
  const fs::path repo = temp.make_dir("root/repo");
  make_git_dir(repo / ".git", kFreshConfig);
  // Two levels below the repository, so the search has to climb from "deep" through "src" before
  // it meets ".git".
  const fs::path deep = temp.make_dir("root/repo/src/deep");
  EXPECT_EQ(validated(deep),
            repo.string() + " | " + (repo / ".git").string() + " | " + (repo / ".git").string() +
                " | https://github.com/octo/hello.git");
  Result<std::optional<GitRepositoryLayout>> layout = validate_git_repository(deep, roots);
  ASSERT_TRUE(layout && *layout);
  EXPECT_EQ((*layout)->config_fingerprint, entry(repo / ".git" / "config")) << "one file, no separator";

  EXPECT_EQ(validated(temp.make_dir("root/plain")), "none");
  // A repository above the root is never found.
  roots = {(repo / "src").string()};
  // The root is now "src", so the climb ends there although ".git" lies just one folder higher.
  EXPECT_EQ(validated(deep), "none");
  roots = {root.string()};
  EXPECT_EQ(validated(temp.path()), "PATH_OUTSIDE_ALLOWED_ROOT: cwd " + temp.path().string() + " is outside Allowed Roots");
  EXPECT_EQ(validated(root / "gone"),
            "CWD_CANONICALIZE_FAILED: Cannot canonicalize cwd " + (root / "gone").string() +
                ": No such file or directory (os error 2)");
  roots = {};
  // An empty list of roots permits nothing; it does not mean that there is no restriction.
  EXPECT_EQ(validated(deep), "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured");
}

TEST_F(GitRepositoryValidation, ALinkedWorktreeExaminesAllFourConfigurationFiles) {
  const fs::path main_git = temp.path() / "root/main/.git";
  make_git_dir(main_git, kFreshConfig);
  const fs::path wt_git = main_git / "worktrees" / "wt";
  fs::create_directories(wt_git);
  test::write_text(wt_git / "HEAD", "ref: refs/heads/topic\n");
  // Relative to the worktree's git folder: from "main/.git/worktrees/wt", two steps up give
  // "main/.git", the common folder expected below.
  test::write_text(wt_git / "commondir", "../..\n");
  test::write_text(wt_git / "gitdir", (root / "wt" / ".git").string() + "\n");
  fs::create_directories(root / "wt");
  // A relative gitdir counts from the folder that holds the ".git" file, here "root/wt", not from
  // the process's working directory.
  test::write_text(root / "wt" / ".git", "gitdir: ../main/.git/worktrees/wt\n");
  test::write_text(wt_git / "config.worktree", "[core]\n\tbare = false\n");
  test::write_text(main_git / "config.worktree", "[core]\n\tsymlinks = true\n");
  EXPECT_EQ(validated(root / "wt"), (root / "wt").string() + " | " + wt_git.string() + " | " + main_git.string() +
                                        " | https://github.com/octo/hello.git");
  Result<std::optional<GitRepositoryLayout>> layout = validate_git_repository(root / "wt", roots);
  ASSERT_TRUE(layout && *layout);
  // The order is fixed: the common "config", then the worktree's "config.worktree", then the
  // common one. The worktree's own "config" does not exist yet and adds neither an entry nor a
  // separator.
  EXPECT_EQ((*layout)->config_fingerprint, entry(main_git / "config") + "|" + entry(wt_git / "config.worktree") + "|" +
                                               entry(main_git / "config.worktree"));
  for (const fs::path& file : {wt_git / "config", wt_git / "config.worktree", main_git / "config.worktree"}) {
    // The first of these files does not exist, and read_text then yields "<missing>", which the
    // end of the loop uses to tell removal from restoring.
    const std::string kept = test::read_text(file);
    test::write_text(file, "[core]\n\thooksPath = /x\n");
    EXPECT_EQ(validated(root / "wt"),
              "SECURITY_BLOCKED: Directive 'core.hooksPath' is not on the permitted Git config allowlist at line 2")
        << file;
    // Each file must be back in its first state before the next pass; a leftover hooksPath would
    // cause the same refusal and hide whether the next file is examined.
    if (kept == "<missing>") fs::remove(file); else test::write_text(file, kept);
  }
}

TEST_F(GitRepositoryValidation, MetadataOutsideTheRootsOrBehindLinksIsRefused) {
  const fs::path outside_git = temp.path() / "outside/.git";
  // The outside repository is complete and its configuration is permitted, so only its location
  // can be the reason for a refusal.
  make_git_dir(outside_git, kFreshConfig);
  const fs::path repo = temp.make_dir("root/repo");
  const fs::path dot_git = repo / ".git";

  test::write_text(dot_git, "gitdir: " + outside_git.string());
  EXPECT_EQ(validated(repo),
            "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (git_dir: " + outside_git.string() + ")");
  // The keyword is matched in lower case only. The target does not exist either, yet the format
  // error is reported, so the format is judged before the path is resolved.
  test::write_text(dot_git, "GITDIR: ../elsewhere");
  EXPECT_EQ(validated(repo), "GIT_METADATA_INVALID: Invalid gitdir format in " + dot_git.string());
  test::write_text(dot_git, "");
  EXPECT_EQ(validated(repo), "GIT_METADATA_INVALID: Invalid gitdir format in " + dot_git.string());
  // The relative path is joined to the folder of the ".git" file, giving "repo/missing". A path
  // that cannot be resolved is an error, not a reason to search further up.
  test::write_text(dot_git, "gitdir: missing");
  EXPECT_EQ(validated(repo), "GIT_METADATA_UNRESOLVED: Cannot canonicalize gitdir " + (repo / "missing").string() +
                                 ": No such file or directory (os error 2)");
  fs::remove(dot_git);

  fs::create_directory_symlink(outside_git, dot_git);
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: .git path " + dot_git.string() + " cannot be a symlink");
  fs::remove(dot_git);
  // A link to nothing is no ".git": the search goes on upwards.
  fs::create_symlink(temp.path() / "nothing", dot_git);
  EXPECT_EQ(validated(repo), "none");
  fs::remove(dot_git);

  make_git_dir(dot_git, std::nullopt);
  test::write_text(dot_git / "commondir", (temp.path() / "outside/.git").string());
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: Git repository common metadata is outside Allowed Roots (common_dir: " +
                                 outside_git.string() + ")");
  fs::remove(dot_git / "commondir");
  // The link leads to a folder inside the roots, so it is refused for being a link and not for
  // where it points.
  fs::create_symlink(repo / ".git", dot_git / "commondir");
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: commondir file " + (dot_git / "commondir").string() +
                                 " cannot be a symlink");
  fs::remove(dot_git / "commondir");
  fs::create_directory(dot_git / "commondir");
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: commondir entry " + (dot_git / "commondir").string() +
                                 " must be a regular file");
  fs::remove(dot_git / "commondir");

  // A configuration file that is a link is refused even when it leads inside a root.
  test::write_text(root / "harmless-config", kFreshConfig);
  fs::create_symlink(root / "harmless-config", dot_git / "config");
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: Git configuration file " + (dot_git / "config").string() +
                                 " cannot be a symlink");
  fs::remove(dot_git / "config");
  fs::create_directory(dot_git / "config");
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: Git configuration path " + (dot_git / "config").string() +
                                 " is not a regular file");
  fs::remove(dot_git / "config");
  // With every obstacle removed the same repository passes, which ties each refusal above to its
  // own obstacle. A repository without a configuration file is valid and simply has no origin.
  EXPECT_EQ(validated(repo), repo.string() + " | " + dot_git.string() + " | " + dot_git.string() + " | <no origin>");
}

TEST_F(GitRepositoryValidation, WhatLibgit2ReadsIsJudgedToo) {
  const fs::path repo = temp.make_dir("root/repo");
  make_git_dir(repo / ".git", kFreshConfig + "[branch \"main\"]\n\tremote = origin\n");
  EXPECT_EQ(validated(repo), repo.string() + " | " + (repo / ".git").string() + " | " + (repo / ".git").string() +
                                 " | https://github.com/octo/hello.git");
  // The line check takes this header for branch "main"; git cannot read it at all.
  test::write_text(repo / ".git" / "config", kFreshConfig + "[branch \"main]\n\tremote = origin\n");
  // Only the start of the message is compared, so the reader's own wording of the cause may vary.
  EXPECT_TRUE(validated(repo).starts_with("GIT_CONFIG_READ_FAILED: Cannot read " + (repo / ".git" / "config").string()))
      << validated(repo);
  // The byte 0xff cannot occur in valid UTF-8. The file is refused as unreadable although its one
  // directive is harmless.
  test::write_text(repo / ".git" / "config", "[core]\n\tbare = false\n\xff\n");
  EXPECT_TRUE(validated(repo).starts_with("GIT_CONFIG_READ_FAILED: Cannot read " + (repo / ".git" / "config").string()));
}

TEST_F(GitRepositoryValidation, TheSecondValidationComparesWithTheFirst) {
  const fs::path repo = temp.make_dir("root/repo");
  make_git_dir(repo / ".git", kFreshConfig);
  Result<std::optional<GitRepositoryLayout>> first = validate_git_repository(repo, roots);
  ASSERT_TRUE(first && *first);
  const AuthenticatedGitTarget target = authenticated_target_of(*first);
  EXPECT_TRUE(revalidate_git_repository(target, repo, roots));

  // Here the target is altered while the disk stays the same, so each case differs from the
  // repository in a single field. Starting again from the untouched target keeps the cases apart.
  AuthenticatedGitTarget moved = target;
  moved.origin_url = "https://github.com/octo/other";
  EXPECT_EQ(revalidate_git_repository(moved, repo, roots).error(),
            "SECURITY_BLOCKED: Git repository origin remote changed after validation (TOCTOU detected)");
  moved = target;
  moved.common_dir = root;
  EXPECT_EQ(revalidate_git_repository(moved, repo, roots).error(),
            "SECURITY_BLOCKED: Git repository layout changed after validation (TOCTOU detected)");
  // A comment changes no setting, but the fingerprint hashes the file's bytes, so any edit between
  // the two validations refuses the run.
  test::write_text(repo / ".git" / "config", kFreshConfig + "# a comment\n");
  EXPECT_EQ(revalidate_git_repository(target, repo, roots).error(),
            "SECURITY_BLOCKED: Git repository configuration changed after validation (TOCTOU detected)");

  // The empty target of an ls-remote outside any repository.
  const fs::path plain = temp.make_dir("root/plain");
  // An empty target records that no repository was found, and it matches as long as that is still
  // true.
  EXPECT_TRUE(revalidate_git_repository(AuthenticatedGitTarget{}, plain, roots));
  make_git_dir(plain / ".git", kFreshConfig);
  // A repository that appears in between is refused as well. Its origin is new too, but the
  // message names the configuration.
  EXPECT_EQ(revalidate_git_repository(AuthenticatedGitTarget{}, plain, roots).error(),
            "SECURITY_BLOCKED: Git repository configuration changed after validation (TOCTOU detected)");
}

// The repository's other git folders, a submodule's (not checked out) and a linked
// worktree's, held to the list of the runs without a token, which an everyday
// submodule's configuration passes; they join the fingerprint.
TEST_F(GitRepositoryValidation, TheOtherGitFoldersOfTheRepositoryAreCheckedToo) {
  const fs::path repo = temp.make_dir("root/repo");
  make_git_dir(repo / ".git", kFreshConfig);
  const fs::path module = repo / ".git" / "modules" / "sub";
  // From ".git/modules/sub", three steps up reach "repo", so the worktree is "repo/sub", which is
  // never created. The URL is a plain local path.
  make_git_dir(module, "[core]\n\tworktree = ../../../sub\n[remote \"origin\"]\n\turl = " + root.string() + "/lib\n");
  Result<std::optional<GitRepositoryLayout>> layout = validate_git_repository(repo, roots);
  ASSERT_TRUE(layout && *layout) << (layout ? "none" : layout.error());
  // The leading separator shows that the submodule's entry follows an earlier one and does not
  // replace the repository's own.
  EXPECT_NE((*layout)->config_fingerprint.find("|" + entry(module / "config")), std::string::npos);
  test::write_text(module / "config", "[filter \"ev\"]\n\tsmudge = touch marker\n");
  // Unlike the refusals for the worktree's own files, this message gives no line number.
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: Directive 'filter.ev.smudge' is not on the permitted Git config allowlist");
  // The submodule must go first, since its filter would otherwise still refuse the repository and
  // mask the worktree check.
  fs::remove_all(module);
  // This file is all the worktree folder contains: its configuration is judged even without a
  // "HEAD" or "commondir", and although the run starts in the main working tree.
  test::write_text(repo / ".git" / "worktrees" / "wt" / "config.worktree", "[core]\n\thooksPath = h\n");
  EXPECT_EQ(validated(repo), "SECURITY_BLOCKED: Directive 'core.hooksPath' is not on the permitted Git config allowlist");
}

}  // namespace
}  // namespace tessarune
