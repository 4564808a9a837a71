/*
 * Checks the environment map that build_child_env composes for a child process, and the search
 * path that child_search_path puts in it. The fixture first clears the process's own variables,
 * because the result depends on them; a test then lays its own ScopedEnv over that, calls the
 * builder and usually compares the whole map, so an extra variable fails as surely as a missing
 * one. The path tests create real folders under the scratch home, since only folders that exist
 * are added.
 */
#include "execution/runner/child_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

using test::ScopedEnv;
using test::ScratchDir;
using Env = std::map<std::string, std::string>;

// Every variable the tests look at, unset; HOME points at a scratch folder.
class ChildEnvTest : public ::testing::Test {
 protected:
  ScratchDir home;
  // Must stay declared after home: members are initialised in declaration order, and this one
  // reads home.path().
  ScopedEnv clean{{"HOME", home.path().string()},
                  {"USER", std::nullopt},
                  {"LOGNAME", std::nullopt},
                  {"LANG", std::nullopt},
                  {"LC_ALL", std::nullopt},
                  {"LC_CTYPE", std::nullopt},
                  {"LC_MESSAGES", std::nullopt},
                  {"TERM", std::nullopt},
                  {"COLORTERM", std::nullopt},
                  {"TMPDIR", std::nullopt}};

  // Drops HOME, whose scratch path is of no interest here, so that results compare with short
  // literal maps. PATH stays in, and equals the fixed path as long as the test has made no tool
  // folder in the home.
  Env env_without_home(const std::optional<Env>& requested = std::nullopt) {
    Env env = build_child_env(requested);
    env.erase("HOME");
    return env;
  }
};

TEST_F(ChildEnvTest, WithNothingInheritedOrRequestedOnlyPathAndHomeAreSet) {
  EXPECT_EQ(build_child_env(std::nullopt),
            (Env{{"HOME", home.path().string()}, {"PATH", std::string(kFixedChildSearchPath)}}));
  // Pins the length as a literal: the other expectations use the constant itself and would
  // silently follow an edit to it.
  EXPECT_EQ(kFixedChildSearchPath.size(), 97U);
  // Lies over the fixture's HOME for the rest of the test. Without a home the entry is absent, not
  // present and empty.
  ScopedEnv no_home({{"HOME", std::nullopt}});
  EXPECT_EQ(build_child_env(std::nullopt).count("HOME"), 0U);
}

TEST_F(ChildEnvTest, InheritsOnlyTheHarmlessVariables) {
  const std::vector<std::pair<std::string, std::string>> inherited = {
      {"USER", "ada"},       {"LOGNAME", "ada"},         {"LANG", "en_GB.UTF-8"},  {"LC_ALL", "C.UTF-8"},
      {"LC_CTYPE", "C.UTF-8"}, {"LC_MESSAGES", "C"},     {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"},
      {"TMPDIR", "/var/tmp"},
  };
  // Loader, interpreter, git, proxy and credential variables.
  const std::vector<std::pair<std::string, std::string>> dropped = {
      {"LD_PRELOAD", "/tmp/evil.so"},   {"LD_LIBRARY_PATH", "/tmp"},   {"PYTHONPATH", "/tmp"},
      {"PYTHONSTARTUP", "/tmp/x.py"},   {"NODE_OPTIONS", "--require /tmp/x.js"}, {"PERL5OPT", "-Mx"},
      {"RUBYOPT", "-rx"},               {"BASH_ENV", "/tmp/x.sh"},     {"GIT_DIR", "/tmp/repo"},
      {"GIT_CONFIG_GLOBAL", "/tmp/gitconfig"}, {"GIT_SSH_COMMAND", "evil"}, {"https_proxy", "http://proxy"},
      {"GH_TOKEN", "ghp_secret"},       {"GITHUB_TOKEN", "ghp_secret"}, {"SSH_AUTH_SOCK", "/tmp/agent"},
  };
  ScopedEnv set_inherited(inherited);
  ScopedEnv set_dropped(dropped);
  // Nothing from the dropped list is in the expected map, so a single one of them coming through
  // breaks the equality.
  Env expected(inherited.begin(), inherited.end());
  expected.emplace("PATH", kFixedChildSearchPath);
  EXPECT_EQ(env_without_home(), expected);
}

TEST_F(ChildEnvTest, AnInheritedValueThatIsNotUtf8IsLeftOut) {
  // The byte e9 opens a three-byte sequence in UTF-8, but the string ends there. Only USER goes;
  // the valid LANG beside it is still inherited.
  ScopedEnv process_env({{"USER", "caf\xe9"}, {"LANG", "fr_FR.UTF-8"}});
  EXPECT_EQ(env_without_home(), (Env{{"PATH", std::string(kFixedChildSearchPath)}, {"LANG", "fr_FR.UTF-8"}}));
}

TEST_F(ChildEnvTest, TheRequestSetsOnlyItsListedVariablesWithAcceptableValues) {
  struct Case {
    std::string name;
    std::string value;
    bool kept;
  };
  // The value rules are tried on CI: empty and 2048 bytes pass, 2049 bytes, a line break, a
  // carriage return or a NUL do not. The explicit length 3 keeps the NUL in the string, which
  // would otherwise end after "a". USER and TMPDIR can be inherited but not requested.
  const Case cases[] = {
      {"CI", "1", true},
      {"TERM", "dumb", true},
      {"LANG", "C", true},
      {"DEBUG", "*", true},
      {"LC_ALL", "C", true},
      {"NO_COLOR", "1", true},
      {"NODE_ENV", "test", true},
      {"FORCE_COLOR", "0", true},
      {"RUST_BACKTRACE", "full", true},
      {"CARGO_TERM_COLOR", "never", true},
      {"CI", "", true},
      {"CI", std::string(2048, 'x'), true},
      {"CI", std::string(2049, 'x'), false},
      {"CI", "a\nb", false},
      {"CI", "a\rb", false},
      {"CI", std::string("a\0b", 3), false},
      {"ci", "1", false},  // names are case-sensitive
      {"PATH", "/tmp", false},
      {"HOME", "/tmp", false},
      {"USER", "root", false},
      {"TMPDIR", "/tmp", false},
      {"LD_PRELOAD", "/tmp/evil.so", false},
      {"LD_LIBRARY_PATH", "/tmp", false},
      {"PYTHONPATH", "/tmp", false},
      {"NODE_OPTIONS", "--require /tmp/x.js", false},
      {"GIT_DIR", "/tmp/repo", false},
      {"GIT_CONFIG_COUNT", "1", false},
      {"GH_TOKEN", "x", false},
  };
  for (const Case& c : cases) {
    Env env = env_without_home(Env{{c.name, c.value}});
    Env expected{{"PATH", std::string(kFixedChildSearchPath)}};
    // A refused variable is left out without an error, so the result is the same as for no
    // request.
    if (c.kept) expected.insert_or_assign(c.name, c.value);
    EXPECT_EQ(env, expected) << c.name << " (" << c.value.size() << " bytes)";
  }
}

TEST_F(ChildEnvTest, ARequestedValueReplacesTheInheritedOne) {
  ScopedEnv process_env({{"TERM", "xterm"}, {"LANG", "en_GB.UTF-8"}});
  // Each requested variable is judged alone: the refused LANG does not take the accepted TERM with
  // it.
  Env env = env_without_home(Env{{"TERM", "dumb"}, {"LANG", "bad\nvalue"}});
  EXPECT_EQ(env["TERM"], "dumb");
  EXPECT_EQ(env["LANG"], "en_GB.UTF-8");  // an unacceptable value leaves the inherited one
}

TEST_F(ChildEnvTest, TheToolFoldersInTheHomeFolderThatExistComeFirstOnThePath) {
  const std::string fixed(kFixedChildSearchPath);
  EXPECT_EQ(build_child_env(std::nullopt)["PATH"], fixed);
  std::filesystem::create_directories(home / ".bun/bin");
  EXPECT_EQ(build_child_env(std::nullopt)["PATH"], (home / ".bun/bin").string() + ":" + fixed);
  std::filesystem::create_directories(home / ".cargo/bin");
  std::filesystem::create_directories(home / ".nvm/current/bin");
  // The order is fixed as .cargo, .nvm, .bun and does not follow creation: .bun was made first and
  // comes last.
  EXPECT_EQ(build_child_env(std::nullopt)["PATH"], (home / ".cargo/bin").string() + ":" +
                                                       (home / ".nvm/current/bin").string() + ":" +
                                                       (home / ".bun/bin").string() + ":" + fixed);
  // HOME still names a folder holding all three, so the function goes by its argument and not by
  // the process's HOME.
  EXPECT_EQ(child_search_path(std::nullopt), fixed);
}

TEST_F(ChildEnvTest, AHomeFolderWhosePathWouldSplitThePathIsLeftOut) {
  // "/x:y/.cargo/bin" on PATH would put "/x" and the relative "y/.cargo/bin" there.
  const std::filesystem::path odd_home = home / "a:b";
  // The folder really exists, so it is the colon that keeps it off the path, not its absence.
  std::filesystem::create_directories(odd_home / ".cargo/bin");
  EXPECT_EQ(child_search_path(odd_home), std::string(kFixedChildSearchPath));
}

}  // namespace
}  // namespace tessarune
