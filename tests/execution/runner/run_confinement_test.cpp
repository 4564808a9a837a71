// The sandbox of a call follows its trust scope: a program writes into another
// Allowed Root only under allowed_roots (and outside any workspace), and sees the
// host's files under device; the product's folder stays empty under every scope (and
// is made for a run only under this start's claim on it); and a root is bound only as
// the call found it.

#include "execution/runner/run_confinement.h"

#include <gtest/gtest.h>

#include "execution/runner/process_runner.h"
#include "platform/data_folder_claim_state.h"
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
  // The product's folders that a run under the device scope could make are made in
  // the scratch home.
  test::ScopedEnv env{{"HOME", home.string()},           {"XDG_CONFIG_HOME", std::nullopt},
                      {"XDG_DATA_HOME", std::nullopt},    {"XDG_CACHE_HOME", std::nullopt},
                      {"GH_CONFIG_DIR", std::nullopt}};

  void SetUp() override {
    for (const fs::path& folder : {workspace, other_root, outside}) fs::create_directories(folder);
    test::write_text(outside / "seen.txt", "outside\n");
    test::write_text(home / ".config/tessarune/config.json", "{}\n");
  }

  // The sandbox of a call under the scope (none: outside any workspace).
  Confinement confinement_under(const std::optional<SandboxScope>& scope) const {
    auto confine = [&] { return confinement_for_call({workspace.string(), other_root.string()}); };
    if (!scope) return confine();
    TrustScope trust;
    trust.authority.sandbox_scope = *scope;
    trust.authority.roots = *scope == SandboxScope::device ? std::vector<fs::path>{"/"}
                            : *scope == SandboxScope::workspace ? std::vector<fs::path>{workspace}
                                                                : std::vector<fs::path>{workspace, other_root};
    if (*scope != SandboxScope::allowed_roots) trust.authority.workspace_root = workspace;
    return poll_executor_in_trust_scope(trust, confine);
  }

  // What a program run under the scope finds: whether it wrote into the other root,
  // read the file outside every root, and saw anything in the product's folder.
  std::string run_under(const std::optional<SandboxScope>& scope) {
    fs::remove(other_root / "written");
    const Confinement confinement = confinement_under(scope);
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

TEST_F(RunConfinement, ARootReplacedAfterTheCallJudgedItIsNotBound) {
  const Confinement confinement = confinement_under(SandboxScope::workspace);
  fs::rename(workspace, scratch / "workspace-judged");
  fs::create_directories(workspace);
  const ChildCommand command{"/bin/sh", {"-c", "touch ran"}, workspace, {{"PATH", "/usr/bin:/bin"}}, -1, confinement};
  Result<RunningChild> child = RunningChild::start(command);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "PATH_OUTSIDE_ALLOWED_ROOT: Working directory '" + workspace.string() +
                               "' does not exist or cannot be resolved");
  EXPECT_FALSE(fs::exists(workspace / "ran"));
}

TEST_F(RunConfinement, TheDataFolderIsMadeForARunOnlyUnderThisStartsClaim) {
  // Under the device scope a run could make the product's folder, missing here.
  fs::remove_all(home / ".config/tessarune");
  const ChildCommand command{"/bin/sh", {"-c", "touch ran"}, workspace, {{"PATH", "/usr/bin:/bin"}}, -1, {}};
  ChildCommand unclaimed = command;
  unclaimed.confinement = confinement_under(SandboxScope::device);
  Result<RunningChild> refused = RunningChild::start(unclaimed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kUnconfinableRefusal) + "the protected folder '" +
                                 (home / ".config/tessarune").string() +
                                 "' does not exist, and this start holds no claim on it");
  EXPECT_FALSE(fs::exists(home / ".config/tessarune"));
  set_data_folder_claimed(true);
  ChildCommand claimed = command;
  claimed.confinement = confinement_under(SandboxScope::device);
  set_data_folder_claimed(false);
  Result<RunningChild> child = RunningChild::start(claimed);
  ASSERT_TRUE(child) << child.error();
  child->collect(CollectLimits{60s});
  EXPECT_TRUE(fs::exists(workspace / "ran"));
  EXPECT_TRUE(fs::is_empty(home / ".config/tessarune"));
}

}  // namespace
}  // namespace tessarune
