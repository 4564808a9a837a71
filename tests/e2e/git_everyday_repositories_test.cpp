// Everyday repositories keep working through the agent's git runs, whose every run
// checks the repository's configuration: one begun by "git init" with a user
// identity, branches and commits, run in from a subfolder and from a linked worktree; a clone with its origin, upstream branches and
// pull.rebase, fetching from and pushing to repositories on this machine; one with a
// submodule whose configuration is inert; one with lfs keys.
// A repository set up for lfs's filters is refused.

#include "e2e/connected_device.h"
#include "e2e/git_scripts.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

class GitEverydayRepositories : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "allow"}}));
  }

  fs::path root() const { return fs::canonical(work_dir() / "root"); }
  fs::path fixture_home() const { return work_dir() / "fixture-home"; }

  // The result of a git run that must exit 0.
  JsonValue git(const std::vector<std::string>& args, const fs::path& cwd) {
    const JsonValue envelope = run("run_command", JsonValue{{"command", "git"}, {"args", args}, {"cwd", cwd.string()}});
    EXPECT_TRUE(envelope.value("ok", false)) << args[0] << ": " << envelope.dump();
    const JsonValue result = envelope.value("result", JsonValue::object());
    EXPECT_EQ(result.value("exit_code", -1), 0) << args[0] << ": " << result.dump();
    return result;
  }
  std::string git_stdout(const std::vector<std::string>& args, const fs::path& cwd) {
    return git(args, cwd).value("stdout", "");
  }
};

TEST_F(GitEverydayRepositories, ARepositoryBegunByGitInit) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  const fs::path repo = root() / "project";
  fs::create_directories(repo);
  git({"init", "-q", "-b", "main"}, repo);
  git({"config", "user.name", "Tess"}, repo);
  git({"config", "user.email", "tess@example.com"}, repo);
  test::write_text(repo / "notes.txt", "first\n");
  git({"add", "notes.txt"}, repo);
  git({"commit", "-q", "-m", "one"}, repo);
  git({"checkout", "-q", "-b", "feature"}, repo);
  test::write_text(repo / "notes.txt", "second\n");
  git({"commit", "-q", "-am", "two"}, repo);
  git({"checkout", "-q", "main"}, repo);
  git({"merge", "-q", "feature"}, repo);
  EXPECT_EQ(git_stdout({"log", "--format=%s"}, repo), "two\none\n");
  EXPECT_EQ(git_stdout({"branch", "--format=%(refname:short)"}, repo), "feature\nmain\n");
  EXPECT_EQ(git_stdout({"status", "--short"}, repo), "");
  fs::create_directories(repo / "src");
  EXPECT_EQ(git_stdout({"rev-parse", "--show-prefix"}, repo / "src"), "src/\n");
  // A linked worktree of it, with a setting of its own.
  git({"worktree", "add", "-q", "../project-feature", "feature"}, repo);
  const fs::path linked = root() / "project-feature";
  git({"config", "extensions.worktreeConfig", "true"}, linked);
  git({"config", "--worktree", "user.name", "Tess on feature"}, linked);
  EXPECT_EQ(git_stdout({"config", "user.name"}, linked), "Tess on feature\n");
  EXPECT_EQ(git_stdout({"status", "--short", "--branch"}, linked), "## feature\n");
}

TEST_F(GitEverydayRepositories, ACloneWithItsOriginUpstreamBranchesAndPullRebase) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  const fs::path upstream = root() / "upstream";
  make_git_repository(fixture_home(), upstream, "git branch dev\n");
  git({"clone", "-q", upstream.string(), "copy"}, root());
  const fs::path copy = root() / "copy";
  git({"config", "pull.rebase", "true"}, copy);
  git({"checkout", "-q", "-b", "dev", "--track", "origin/dev"}, copy);
  run_git_script(fixture_home(), upstream, "git checkout -q dev\necho later > g.txt\ngit add g.txt\ngit commit -qm later\n");
  git({"pull", "-q"}, copy);
  EXPECT_EQ(git_stdout({"log", "-1", "--format=%s"}, copy), "later\n");
  EXPECT_EQ(git_stdout({"rev-parse", "--abbrev-ref", "@{upstream}"}, copy), "origin/dev\n");
  EXPECT_NE(git_stdout({"remote", "-v"}, copy).find("origin\t" + upstream.string() + " (fetch)"), std::string::npos);
  EXPECT_EQ(git_stdout({"status", "--short", "--branch"}, copy), "## dev...origin/dev\n");

  // Fetched from a repository on this machine, by its remote and by its path; pushed
  // to a bare one; the diff output of log written to a file of the work tree.
  run_git_script(fixture_home(), upstream, "echo more > h.txt\ngit add h.txt\ngit commit -qm more\n");
  git({"fetch", "-q", "origin"}, copy);
  EXPECT_EQ(git_stdout({"log", "-1", "--format=%s", "origin/dev"}, copy), "more\n");
  git({"fetch", "-q", "../upstream", "main"}, copy);
  run_git_script(fixture_home(), root(), "git init -q --bare mirror.git\n");
  git({"push", "-q", "../mirror.git", "dev"}, copy);
  EXPECT_NE(git_stdout({"ls-remote", "../mirror.git"}, copy).find("\trefs/heads/dev\n"), std::string::npos);
  git({"log", "-1", "--format=%s", "--output=notes.txt"}, copy);
  EXPECT_EQ(test::read_text(copy / "notes.txt"), "later\n");
}

TEST_F(GitEverydayRepositories, ARepositoryWithASubmodule) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  const fs::path library = root() / "library";
  const fs::path super = root() / "super";
  make_git_repository(fixture_home(), library);
  make_git_repository(fixture_home(), super,
                      "git -c protocol.file.allow=always submodule add -q '" + library.string() +
                          "' lib\ngit config submodule.lib.ignore dirty\ngit commit -qm library\n");
  test::write_text(super / "lib" / "f.txt", "changed\n");
  EXPECT_EQ(git_stdout({"status", "--short"}, super), "");
  EXPECT_EQ(git_stdout({"status", "--short"}, super / "lib"), " M f.txt\n");
  EXPECT_NE(git_stdout({"submodule", "status"}, super).find(" lib "), std::string::npos);
}

TEST_F(GitEverydayRepositories, ARepositoryWithLfsKeysButNotLfsFilters) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  const fs::path repo = root() / "assets";
  make_git_repository(fixture_home(), repo,
                      "git config lfs.url https://example.com/assets.git/info/lfs\n"
                      "git config lfs.repositoryformatversion 0\n"
                      "git config lfs.https://example.com/assets.git/info/lfs.locksverify false\n");
  EXPECT_EQ(git_stdout({"status", "--short"}, repo), "");

  // What "git lfs install --local" adds: filters whose programs every status would run.
  run_git_script(fixture_home(), repo,
                 "git config filter.lfs.clean 'git-lfs clean -- %f'\n"
                 "git config filter.lfs.smudge 'git-lfs smudge -- %f'\n");
  const JsonValue envelope = run("run_command", JsonValue{{"command", "git"}, {"args", {"status"}}, {"cwd", repo.string()}});
  EXPECT_EQ(envelope.value("error", ""),
            "SECURITY_BLOCKED: Directive 'filter.lfs.clean' is not on the permitted Git config allowlist");
}

}  // namespace
}  // namespace tessarune::testing
