// Every git run without a token is checked, a git that a wrapper starts included, and
// what was checked is what it runs with: a configuration that changes after the
// check, before git starts, refuses the run.

#include <gtest/gtest.h>

#include "execution/run_command_workspace.h"
#include "support/scoped_env.h"
#include "support/trusted_stand_ins.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;

class GitRunChecks : public test::RunCommandWorkspace {
 protected:
  fs::path repo = work / "repo";
  test::ScopedEnv env{{"HOME", (build / "home").string()}};
};

// The git of this test (a stand-in for the system's, which the listings run) changes
// the repository's configuration while the check lists it.
TEST_F(GitRunChecks, AConfigurationChangedBeforeGitStartsRefusesTheRun) {
  if (std::optional<std::string> why = testing::stand_ins_unavailable()) GTEST_SKIP() << *why;
  fs::create_directories(repo / ".git/objects");
  fs::create_directories(repo / ".git/refs/heads");
  test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
  test::write_text(repo / ".git/config", "[core]\n\tbare = false\n");
  const fs::path changed = build / "changed";
  // In the root, where a run that slipped through would land it.
  const fs::path ran = work / "git-ran";
  const testing::StandInPrograms stand_ins(test::program_scratch_base());
  stand_ins.add("git", "#!/bin/sh\nif [ \"$1\" = config ]; then\n  if [ ! -e '" + changed.string() +
                           "' ]; then\n    touch '" + changed.string() + "'\n    printf '[user]\\n\\tname = Later\\n' >> '" +
                           (repo / ".git/config").string() + "'\n  fi\n  exit 0\nfi\ntouch '" + ran.string() + "'\n");
  testing::with_stand_ins_shown(stand_ins.folder(), [&] {
    const JsonValue envelope =
        call("run_command", JsonValue{{"command", "git"}, {"args", {"status"}}, {"cwd", repo.string()}});
    EXPECT_EQ(error_of(envelope),
              "SECURITY_BLOCKED: Git repository configuration changed after validation (TOCTOU detected)");
  });
  EXPECT_TRUE(fs::exists(changed)) << "the check listed the configuration";
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(GitRunChecks, AGitThatAWrapperStartsIsCheckedToo) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  fs::create_directories(repo / ".git/objects");
  fs::create_directories(repo / ".git/refs/heads");
  test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
  const fs::path ran = work / "fsmonitor-ran";
  const fs::path monitor = build.make_program("tools/monitor", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  test::write_text(repo / ".git/config", "[core]\n\tbare = false\n\tfsmonitor = " + monitor.string() + "\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"30", "git", "status"}, {"-s", "KILL", "30", "git", "diff"}}) {
    const JsonValue envelope =
        call("run_command", JsonValue{{"command", "timeout"}, {"args", args}, {"cwd", repo.string()}});
    EXPECT_EQ(error_of(envelope), "SECURITY_BLOCKED: Directive 'core.fsmonitor' is not on the permitted Git config allowlist");
  }
  EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
}  // namespace tessarune
