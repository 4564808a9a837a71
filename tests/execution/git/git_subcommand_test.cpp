// The authenticated shapes of git and the two environments git runs with.

#include "execution/git/git_subcommand.h"

#include <gtest/gtest.h>

#include "execution/base64.h"
#include "execution/runner/child_env.h"
#include "execution/execution_test_support.h"
#include "execution/git/git_environment.h"
#include "execution/runner/sandbox_paths.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Runs git argument lists through check_git_subcommand and compares the plain and authenticated
// environments, variable by variable. The fixture lays out a repository and a folder without one
// under the same allowed root. A test calls make_repo before it checks anything in repo, and
// checked then folds acceptance and refusal into one string, so that both fit one table. The
// environment test needs no folders, since it compares maps built from a fixed path.
class GitSubcommand : public ::testing::Test {
 protected:
  // Declared first because the folders below are made through it while the fixture is constructed.
  testing::TempFolder temp;
  fs::path root = temp.make_dir("root");
  fs::path repo = temp.make_dir("root/repo");
  fs::path plain = temp.make_dir("root/plain");
  std::vector<std::string> roots = {root.string()};

  void make_repo(const std::string& remote) {
    fs::create_directories(repo / ".git/objects");
    fs::create_directories(repo / ".git/refs/heads");
    test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
    test::write_text(repo / ".git/config", "[core]\n\tbare = false\n" + remote);
  }
  // Gives the error text on refusal. On success it shows just the last part of git_dir, because
  // the temporary path before it differs from run to run.
  std::string checked(std::vector<std::string> args, const fs::path& cwd) {
    Result<AuthenticatedGitTarget> target = check_git_subcommand(args, cwd, roots);
    if (!target) return target.error();
    return target->git_dir.empty() ? "empty target" : "target " + target->git_dir.filename().string();
  }
};

TEST_F(GitSubcommand, PermittedAndRefusedShapes) {
  make_repo("[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n");
  const std::string url = "https://github.com/octo/hello";
  struct Case {
    std::vector<std::string> args;
    std::string verdict;
  };
  // The verdicts also pin which check speaks first: '--upload-pack=evil' after 'fetch origin' is
  // reported as a forbidden flag, while '--depth=1' in the same place gets the message about flags
  // in authenticated mode.
  const std::vector<Case> cases = {
      {{"fetch", "origin"}, "target .git"},
      {{"fetch", "origin", "main"}, "target .git"},
      {{"fetch", "origin", "main:evil"}, "SECURITY_BLOCKED: Invalid or unsafe refspec 'main:evil'"},
      {{"fetch", "--all"}, "SECURITY_BLOCKED: Flags in 'git fetch [\"--all\"]' are not permitted in authenticated mode"},
      {{"fetch", "origin", "--depth=1"},
       "SECURITY_BLOCKED: Flags in 'git fetch [\"origin\", \"--depth=1\"]' are not permitted in authenticated mode"},
      {{"fetch", "upstream"}, "SECURITY_BLOCKED: 'git fetch' target remote must be 'origin', got 'upstream'"},
      {{"fetch", "origin", "a", "b"}, "SECURITY_BLOCKED: 'git fetch' accepts at most 'origin' and a single refspec"},
      {{"fetch"}, "SECURITY_BLOCKED: 'git fetch' requires explicit target remote 'origin'"},
      {{"ls-remote", "--tags", "origin"}, "target .git"},
      {{"ls-remote", "--heads", "origin"}, "target .git"},
      {{"ls-remote", url}, "target .git"},
      {{"ls-remote", "--refs", "origin"},
       "SECURITY_BLOCKED: 'git ls-remote [\"--refs\", \"origin\"]' does not match permitted shapes"},
      {{"ls-remote"}, "SECURITY_BLOCKED: 'git ls-remote' requires explicit target"},
      {{"ls-remote", "git@github.com:octo/hello.git"},
       "SECURITY_BLOCKED: Invalid ls-remote target 'git@github.com:octo/hello.git'"},
      {{"ls-remote", "upstream"}, "SECURITY_BLOCKED: Invalid ls-remote target 'upstream'"},
      {{"ls-remote", "https://gitlab.com/octo/hello"},
       "GIT_REMOTE_NOT_GITHUB: Remote URL 'https://gitlab.com/octo/hello' is not a valid https://github.com repository"},
      {{"fetch", "origin", "--upload-pack=evil"}, "SECURITY_BLOCKED: Flag '--upload-pack=evil' is forbidden in Git operations"},
      {{"-cx=y", "fetch", "origin"}, "SECURITY_BLOCKED: Flag '-cx=y' is forbidden in Git operations"},
      {{"fetch", "--template"}, "SECURITY_BLOCKED: Flag '--template' is forbidden in Git operations"},
      {{"pull", "origin"}, "SECURITY_BLOCKED: Git subcommand 'pull' is not permitted in authenticated mode"},
  };
  for (const Case& c : cases) EXPECT_EQ(checked(c.args, repo), c.verdict) << c.args.back();

  // A URL needs no repository, so it passes here with no git_dir, though the same arguments run in
  // repo give '.git'. The name 'origin' has to be looked up in a configuration, so it fails
  // without one.
  EXPECT_EQ(checked({"ls-remote", url}, plain), "empty target");
  EXPECT_EQ(checked({"ls-remote", "origin"}, plain), "GIT_REPO_INVALID: Cannot find git repository at " + plain.string());
  EXPECT_EQ(checked({"fetch", "origin"}, plain), "GIT_REPO_INVALID: Cannot find git repository at " + plain.string());
}

TEST_F(GitSubcommand, TheOriginMustBeAGithubRepository) {
  make_repo("");
  EXPECT_EQ(checked({"fetch", "origin"}, repo), "GIT_REMOTE_UNRESOLVED: Cannot find remote 'origin'");
  // A configuration refused by the allow-list never gets as far.
  make_repo("[remote \"origin\"]\n\turl = /srv/mirror.git\n");
  // The prefix is SECURITY_BLOCKED with a line number, not the GIT_REMOTE_NOT_GITHUB that a bad
  // ls-remote URL gets: the configuration check answers first.
  EXPECT_EQ(checked({"fetch", "origin"}, repo),
            "SECURITY_BLOCKED: Remote URL '/srv/mirror.git' is not a valid https://github.com repository at line 4");
}

TEST(GitEnvironment, ThePlainAndTheAuthenticatedEnvironments) {
  const fs::path root = "/home/user/projects";
  const std::map<std::string, std::string> requested = {
      {"CI", "1"}, {"GIT_CONFIG_GLOBAL", "/home/user/.gitconfig"}, {"GIT_TERMINAL_PROMPT", "1"}};
  // Starting from the general child environment leaves just git's own additions to spell out
  // below. Two of the requested variables collide with those additions, and git's values must win.
  const ChildEnvironment base = build_child_env(requested);
  ChildEnvironment plain = build_plain_git_env(requested, root);
  ChildEnvironment expected = base;
  expected["GIT_CONFIG_GLOBAL"] = std::string(kSandboxEmptyGitConfig);
  expected["GIT_CONFIG_SYSTEM"] = std::string(kSandboxEmptyGitConfig);
  expected["GIT_TERMINAL_PROMPT"] = "0";
  // The ceiling is the parent of the root: git's upward search stops below /home/user, yet a
  // repository at /home/user/projects itself can still be found.
  expected["GIT_CEILING_DIRECTORIES"] = "/home/user";
  expected["GIT_CONFIG_PARAMETERS"] = test::kGitCommandScope;
  EXPECT_EQ(plain, expected);
  EXPECT_EQ(build_authenticated_git_env(requested, root, std::nullopt), plain);

  const std::string token = "ghp_0123456789abcdef";
  ChildEnvironment authenticated = build_authenticated_git_env(requested, root, token);
  // Order matters, as the position in this list becomes the number in the variable names.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"http.https://github.com/.extraheader", "AUTHORIZATION: basic " + encode_base64("x-access-token:" + token)},
      {"core.hooksPath", "/dev/null"},
      {"fetch.recurseSubmodules", "false"},
      {"submodule.recurse", "false"},
      {"core.askPass", "/usr/bin/false"},
      {"credential.helper", ""},
      {"http.https://github.com/.sslVerify", "true"},
      {"http.https://github.com/.proxy", ""},
      {"remote.origin.proxy", ""},
  };
  // git reads the numbered pairs from 0 to one less than this count, so it must equal the length
  // of the list: 9 covers 0 to 8.
  expected["GIT_CONFIG_COUNT"] = "9";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    expected["GIT_CONFIG_KEY_" + std::to_string(i)] = pairs[i].first;
    expected["GIT_CONFIG_VALUE_" + std::to_string(i)] = pairs[i].second;
  }
  expected["GIT_ALLOW_PROTOCOL"] = "https";
  expected["GIT_ASKPASS"] = "/usr/bin/false";
  EXPECT_EQ(authenticated, expected);
  // Looks for the raw token; its base64 form is expected in the header value.
  for (const auto& [name, value] : authenticated) EXPECT_EQ(value.find(token), std::string::npos) << name;
}

}  // namespace
}  // namespace tessarune
