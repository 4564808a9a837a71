// The sandbox of a call follows its trust scope: a program writes into another
// Allowed Root only under allowed_roots (and outside any workspace), and sees the
// host's files under device; the product's folder stays empty under every scope.

#include "execution/run_confinement.h"

#include <gtest/gtest.h>

#include "execution/process_runner.h"
#include "support/scoped_env.h"
#include "execution/execution_test_support.h"
#include "support/temp_dir.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RunConfinement : public ::testing::Test {
 protected:
  // Outside /tmp, which every sandbox replaces by its own.
  test::BuildScratchDir scratch;
  const fs::path workspace = scratch / "workspace";
  const fs::path other_root = scratch / "other";
  const fs::path outside = scratch / "outside";
  const fs::path home = scratch / "home";
  test::ScopedEnv env{{"HOME", home.string()}, {"XDG_CONFIG_HOME", std::nullopt}, {"GH_CONFIG_DIR", std::nullopt}};

  void SetUp() override {
    for (const fs::path& folder : {workspace, other_root, outside}) fs::create_directories(folder);
    test::write_text(outside / "seen.txt", "outside\n");
    test::write_text(home / ".config/tessarune/config.json", "{}\n");
  }

  // What a program run under the scope finds: whether it wrote into the other root,
  // read the file outside every root, and saw anything in the product's folder.
  std::string run_under(const std::optional<SandboxScope>& scope) {
    fs::remove(other_root / "written");
    auto confine = [&] { return confinement_for_call({workspace.string(), other_root.string()}); };
    Confinement confinement = confine();
    if (scope) {
      TrustScope trust;
      trust.authority.sandbox_scope = *scope;
      trust.authority.roots = *scope == SandboxScope::device ? std::vector<fs::path>{"/"}
                              : *scope == SandboxScope::workspace ? std::vector<fs::path>{workspace}
                                                                  : std::vector<fs::path>{workspace, other_root};
      if (*scope != SandboxScope::allowed_roots) trust.authority.workspace_root = workspace;
      confinement = poll_executor_in_trust_scope(trust, confine);
    }
    const std::string script = "(echo x > '" + (other_root / "written").string() +
                               "') 2>/dev/null && echo wrote; cat '" + (outside / "seen.txt").string() +
                               "' 2>/dev/null; ls -A '" + (home / ".config/tessarune").string() + "' 2>/dev/null";
    const ChildCommand command{"/bin/sh", {"-c", script}, workspace, {{"PATH", "/usr/bin:/bin"}}, -1, confinement};
    Result<RunningChild> child = RunningChild::start(command);
    EXPECT_TRUE(child) << child.error();
    if (!child) return "";
    CollectionOutcome outcome = child->collect(CollectLimits{60s});
    return outcome.output ? outcome.output->stdout_stream.bytes : "";
  }
};

TEST_F(RunConfinement, TheSandboxFollowsTheCallsScope) {
  struct Case {
    std::optional<SandboxScope> scope;
    std::string seen;
  };
  const Case cases[] = {
      {SandboxScope::workspace, ""},
      {SandboxScope::allowed_roots, "wrote\n"},
      {std::nullopt, "wrote\n"},  // outside any workspace: the Allowed Roots
      {SandboxScope::device, "wrote\noutside\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_under(c.scope), c.seen) << (c.scope ? static_cast<int>(*c.scope) : -1);
    EXPECT_EQ(fs::exists(other_root / "written"), !c.seen.empty());
  }
}

}  // namespace
}  // namespace tessarune
