// Where a program the agent runs may reach, decided by the request's scope and held
// by the kernel, end to end: a repository whose working tree or object store lies
// outside the Allowed Roots takes routine git commands nowhere outside; under the
// workspace scope another Allowed Root is not writable, under allowed_roots it is,
// and under device the host's files outside the roots are there (and a working folder
// in the host's /tmp) but the product's and gh's folders in the host's home are not,
// nor is the user's own git configuration.

#include "e2e/sandboxed_runs.h"
#include "execution/execution_test_support.h"
#include "support/git_fixture.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

class RunReach : public SandboxedRuns {
 protected:
  void SetUp() override {
    // The home lies outside the temporary folder, which every sandbox replaces by its
    // own: under the device scope a run sees the host's home as it is, and only the
    // sandbox keeps the product's and gh's folders in it out of reach.
    home_ = outside_temporary_.path() / "home";
    SandboxedRuns::SetUp();
    if (IsSkipped()) return;
    start_as(RunAs::test_user);
  }

  // Everything a run answered, both streams.
  static std::string output_of(const JsonValue& result) {
    return result.value("stdout", "") + result.value("stderr", "");
  }

  test::BuildScratchDir outside_temporary_;
};

TEST_F(RunReach, GitInARepositoryPointingOutsideTouchesNothingOutside) {
  const fs::path outside = work_dir() / "outside";

  // A repository in the root whose working tree is a folder outside, with a changed
  // tracked file and an untracked one there.
  const fs::path tree = outside / "tree";
  {
    test::GitFixture made(tree);
    made.write("f", "tracked outside\n");
    made.commit_all("outside");
  }
  const fs::path worktree_repo = root() / "worktree-repo";
  fs::create_directories(worktree_repo);
  fs::rename(tree / ".git", worktree_repo / ".git");
  {
    std::ofstream config(worktree_repo / ".git/config", std::ios::app);
    config << "[core]\n\tworktree = " << tree.string() << "\n";
  }
  test::write_text(tree / "f", "changed outside\n");
  test::write_text(tree / "junk", "untracked outside\n");

  // A repository in the root whose objects are only in a store outside.
  const fs::path store = outside / "objects";
  const fs::path borrowing = root() / "borrowing-repo";
  {
    test::GitFixture made(borrowing);
    made.write("f", "secret from the outside store\n");
    made.commit_all("borrowed");
  }
  fs::rename(borrowing / ".git/objects", store);
  fs::create_directories(borrowing / ".git/objects/info");
  fs::create_directories(borrowing / ".git/objects/pack");
  test::write_text(borrowing / ".git/objects/info/alternates", store.string() + "\n");
  fs::remove(borrowing / "f");

  std::string everything;
  for (const fs::path& repo : {worktree_repo, borrowing})
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"status", "--porcelain"}, {"diff"}, {"checkout", "--", "f"}, {"clean", "-f"}}) {
      const JsonValue envelope = run_command("git", args, repo);
      everything += envelope.dump() + "\n";
    }
  for (const char* outside_text : {"changed outside", "junk", "secret from the outside store"})
    EXPECT_EQ(everything.find(outside_text), std::string::npos) << outside_text << " in " << everything;
  EXPECT_EQ(test::read_text(tree / "f"), "changed outside\n");
  EXPECT_EQ(test::read_text(tree / "junk"), "untracked outside\n");
  EXPECT_FALSE(fs::exists(borrowing / "f"));
}

TEST_F(RunReach, TheScopeDecidesWhatIsWritableAndTheProtectedFoldersStayAbsent) {
  const std::string workspace = register_harness_workspace("proj").workspace_id;
  ASSERT_FALSE(workspace.empty());
  const fs::path other = work_dir() / "other";
  fs::create_directories(other);
  ok_of(process_->call("add_allowed_root", {{"path", other.string()}}));
  // A file of the host outside the roots (and outside /tmp, which every sandbox has
  // of its own).
  test::BuildScratchDir host;
  test::write_text(host / "notes.txt", "host file\n");
  test::write_text(config_dir() / "gh/hosts.yml", "github.com:\n    oauth_token: gho_planted\n");

  // The target is named inside the script: an argument outside the scope is refused
  // before anything runs.
  const fs::path project = root() / "proj";
  const auto scope_probe = [&](const fs::path& target) {
    return probe("scope.py",
                 "out['write other'] = write(" + python_text(target) + ")\n"
                 "out['host file'] = read(" + python_text(host / "notes.txt") + ")\n"
                 "out['settings'] = read(" + python_text(settings_path()) + ")\n"
                 "out['gh hosts'] = read(" + python_text(config_dir() / "gh/hosts.yml") + ")\n"
                 "out['write product'] = write(" + python_text(product_dir() / "written.txt") + ")\n"
                 "out['write gh'] = write(" + python_text(config_dir() / "gh/written.txt") + ")\n",
                 project);
  };
  const auto set_scope = [&](const std::string& scope) {
    const JsonValue entry = ok_of(process_->call(
        "set_workspace_trust_policy", {{"workspaceId", workspace}, {"mode", "guarded"}, {"sandboxScope", scope}}));
    EXPECT_EQ(entry["sandbox_scope"], scope);
  };
  struct Row {
    std::string scope;
    bool other_writable;
    bool host_visible;
  };
  for (const Row& row : {Row{"workspace", false, false}, Row{"allowed_roots", true, false}, Row{"device", true, true}}) {
    SCOPED_TRACE(row.scope);
    set_scope(row.scope);
    const fs::path target = other / ("from-" + row.scope + ".txt");
    const JsonValue found = findings(scope_probe(target));
    EXPECT_EQ(found.value("write other", "") == "written", row.other_writable) << summary(found);
    EXPECT_EQ(fs::exists(target), row.other_writable);
    EXPECT_EQ(found.value("host file", "") == "host file\n", row.host_visible) << summary(found);
    for (const char* key : {"settings", "gh hosts", "write product", "write gh"})
      EXPECT_TRUE(found.value(key, "").starts_with("error: ")) << key << ": " << summary(found);
    EXPECT_FALSE(fs::exists(product_dir() / "written.txt"));
    EXPECT_FALSE(fs::exists(config_dir() / "gh/written.txt"));
  }

  // Under the device scope git finds the host's home as it is: the user's own git
  // configuration there, which names a program that every git add would start, is
  // not read, as the runs get an empty global and system configuration.
  const fs::path repo = project / "repo";
  {
    test::GitFixture made(repo);
    made.write("f", "tracked\n");
    made.commit_all("first");
  }
  test::write_text(repo / "f", "changed\n");
  const fs::path filtered = project / "filtered";
  test::write_text(home() / ".gitattributes", "* filter=probe\n");
  test::write_text(home() / ".gitconfig", "[core]\n\tattributesFile = " + (home() / ".gitattributes").string() +
                                              "\n[filter \"probe\"]\n\tclean = touch '" + filtered.string() +
                                              "'; cat\n");
  const JsonValue added = ran("git", {"add", "f"}, repo);
  EXPECT_EQ(added.value("exit_code", JsonValue()), 0) << added.dump();
  EXPECT_FALSE(fs::exists(filtered)) << "git read the host's own configuration";
}

}  // namespace
}  // namespace tessarune::testing
