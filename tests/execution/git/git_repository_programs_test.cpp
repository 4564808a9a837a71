// A repository's own programs never run in the agent's git runs: a repository with
// attributes that select a diff driver and a filter shows its status, differences and
// history through the real git under the trust mode that lets routine runs through
// unasked; once its configuration names an fsmonitor hook, an external diff, a diff
// driver with a text conversion and an external command, and a clean and smudge
// filter, every such run is refused and none of those programs starts. A ".git" file that names a repository outside the Allowed
// Roots refuses every git run, the plain ones included.

#include <gtest/gtest.h>

#include <fstream>

#include "execution/run_command_workspace.h"
#include "mutation/path_authority.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "trust/trust_scope.h"
#include "trust/workspace_trust_policy.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;

class GitRepositoryPrograms : public test::RunCommandWorkspace {
 protected:
  fs::path repo = work / "repo";
  // Every program of the repository's configuration adds a line here when it runs.
  fs::path ran = build / "ran.log";
  test::ScopedEnv env{{"HOME", (build / "home").string()}};

  void SetUp() override {
    RunCommandWorkspace::SetUp();
    set_policy(Capability::run_command, PermissionPolicy::ask);
  }

  // The repository with one commit of "notes.txt", changed since in the working tree.
  void make_repository() {
    test::GitFixture fixture(repo);
    fixture.write("notes.txt", "first\n");
    fixture.write(".gitattributes", "*.txt diff=shown filter=cleaned\n");
    fixture.commit_all("one");
    fixture.write("notes.txt", "second\n");
  }
  // A program that notes its run and passes its input through.
  fs::path program(const std::string& name) {
    return build.make_program("tools/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + ran.string() + "'\ncat\n");
  }
  void configure_programs() {
    std::ofstream config(repo / ".git" / "config", std::ios::app);
    config << "[core]\n\tfsmonitor = " << program("fsmonitor").string() << "\n\tpager = " << program("pager").string()
           << "\n[diff]\n\texternal = " << program("external-diff").string()
           << "\n[diff \"shown\"]\n\ttextconv = " << program("textconv").string()
           << "\n\tcommand = " << program("driver-diff").string()
           << "\n[filter \"cleaned\"]\n\tclean = " << program("clean").string()
           << "\n\tsmudge = " << program("smudge").string() << "\n\trequired = true\n";
  }

  // A run under the trust mode that approves routine runs for the user.
  JsonValue approved_for_me(const std::vector<std::string>& args, const fs::path& cwd) {
    TrustScope scope;
    scope.authority = build_authority_scope(SandboxScope::workspace, fs::canonical(work), {}).value();
    scope.policy = default_workspace_trust_policy(workspace.workspace_id, fs::canonical(work));
    scope.policy.mode = TrustMode::approve_for_me;
    const JsonValue params{{"command", "git"}, {"args", args}, {"cwd", cwd.string()}};
    return poll_executor_in_trust_scope(scope, [&] { return call("run_command", params); });
  }
  std::string stdout_of(const JsonValue& envelope) {
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    const JsonValue result = envelope.value("result", JsonValue::object());
    EXPECT_EQ(result.value("exit_code", -1), 0) << result.dump();
    return result.value("stdout", "");
  }
};

TEST_F(GitRepositoryPrograms, RoutineRunsStartNoneOfTheRepositorysPrograms) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  make_repository();

  // A repository that names no program shows its status, differences and history.
  EXPECT_EQ(stdout_of(approved_for_me({"status", "--short"}, repo)), " M notes.txt\n");
  const std::string diff = stdout_of(approved_for_me({"diff"}, repo));
  EXPECT_NE(diff.find("diff --git a/notes.txt b/notes.txt\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("\n-first\n+second\n"), std::string::npos) << "git's own diff: " << diff;
  const std::string log = stdout_of(approved_for_me({"log", "-p", "--format=%s"}, repo));
  EXPECT_NE(log.find("one\n"), std::string::npos) << log;
  EXPECT_NE(log.find("+first\n"), std::string::npos) << log;
  EXPECT_NE(stdout_of(approved_for_me({"show", "--stat"}, repo)).find("notes.txt"), std::string::npos);

  // One that names programs is refused before git starts, whatever the agent asks for.
  configure_programs();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"status", "--short"}, {"diff"}, {"log", "-p"}, {"show", "--stat"}, {"diff", "--ext-diff", "--textconv"}})
    EXPECT_EQ(error_of(approved_for_me(args, repo)),
              "SECURITY_BLOCKED: Directive 'core.fsmonitor' is not on the permitted Git config allowlist")
        << args[0];

  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty()) << "routine runs are approved for the user";
  EXPECT_FALSE(fs::exists(ran)) << test::read_text(ran);
}

TEST_F(GitRepositoryPrograms, AGitFileNamingARepositoryOutsideTheRootsRefusesEveryRun) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  const fs::path outside = build / "outside";
  test::GitFixture elsewhere(outside);
  elsewhere.write("secret.txt", "outside\n");
  elsewhere.commit_all("outside history");
  const fs::path linked = work / "linked";
  fs::create_directories(linked);
  test::write_text(linked / ".git", "gitdir: " + (outside / ".git").string() + "\n");

  const std::string refusal = "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (git_dir: " +
                              fs::canonical(outside / ".git").string() + ")";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"log"}, {"status"}, {"show", "HEAD:secret.txt"}}) {
    const JsonValue envelope = approved_for_me(args, linked);
    EXPECT_EQ(error_of(envelope), refusal) << args[0];
    EXPECT_EQ(envelope.dump().find("outside history"), std::string::npos);
  }
  // The same through a "commondir" file of a git folder inside the roots.
  const fs::path worktree = work / "worktree";
  fs::create_directories(work / "gitdirs" / "wt");
  fs::create_directories(worktree);
  test::write_text(work / "gitdirs" / "wt" / "commondir", (outside / ".git").string() + "\n");
  test::write_text(worktree / ".git", "gitdir: ../gitdirs/wt\n");
  EXPECT_EQ(error_of(approved_for_me({"log"}, worktree)),
            "SECURITY_BLOCKED: Git repository common metadata is outside Allowed Roots (common_dir: " +
                fs::canonical(outside / ".git").string() + ")");
}

}  // namespace
}  // namespace tessarune
