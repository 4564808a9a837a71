// git runs from hostile repositories end to end: a repository inside the Allowed
// Roots that points git at a work tree, a git folder or an object store outside
// them, or whose configuration (its own, or a submodule's) names a program, is
// refused before git starts, on the command road under "allow" and under the trust
// mode that approves routine runs for the user with run_command on "ask". Every
// planted program would leave a marker in the folder outside the roots; none does.

#include <functional>

#include "e2e/connected_device.h"
#include "e2e/git_scripts.h"
#include "execution/policy_refusals.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

using Runs = std::vector<std::vector<std::string>>;

struct HostileRepository {
  std::string name;
  // Plants the repository under `base` (inside the roots), next to `outside` (outside
  // them); answers the folder git runs in.
  std::function<fs::path(const fs::path& home, const fs::path& base, const fs::path& outside)> plant;
  Runs runs;  // "{oid}" stands for the object id the planting wrote to outside/oid.txt
  std::function<std::string(const fs::path& outside)> refusal;
  // What must still be as it was outside the roots, beyond the absent marker.
  std::function<void(const fs::path& outside)> intact = [](const fs::path&) {};
};

std::string directive_refusal(const std::string& name) {
  return "SECURITY_BLOCKED: Directive '" + name + "' is not on the permitted Git config allowlist";
}

std::string metadata_refusal(const std::string& what, const fs::path& path) {
  return "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (" + what + ": " +
         fs::canonical(path).string() + ")";
}

std::string marker_of(const fs::path& outside) { return (outside / "marker").string(); }

// A configuration section appended by the planting script.
std::string appended(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& file = ".git/config") {
  return "printf '" + section + "\\n\\t" + key + " = %s\\n' '" + value + "' >> " + file + "\n";
}

const std::vector<HostileRepository>& hostile_repositories() {
  static const std::vector<HostileRepository> rows = {
      {"worktree",
       [](const fs::path& home, const fs::path& base, const fs::path& outside) {
         run_git_script(home, outside, "echo outside > f.txt\necho keep > untracked.txt\n");
         make_git_repository(home, base, "git config core.worktree '" + outside.string() + "'\n");
         return base;
       },
       Runs{{"status"}, {"diff"}, {"checkout", "--", "f.txt"}, {"clean", "-f"}},
       [](const fs::path& outside) { return metadata_refusal("core.worktree", outside); },
       [](const fs::path& outside) {
         EXPECT_EQ(test::read_text(outside / "f.txt"), "outside\n");
         EXPECT_TRUE(fs::exists(outside / "untracked.txt"));
       }},
      {"gitdir-blank",
       [](const fs::path& home, const fs::path& base, const fs::path& outside) {
         make_git_repository(home, outside / "repo", "git commit -q --allow-empty -m 'outside history'\n");
         make_git_repository(home, base / "real");
         fs::create_directory_symlink(outside / "repo" / ".git", base / "real ");
         fs::create_directories(base / "w");
         test::write_text(base / "w" / ".git", "gitdir: " + (base / "real ").string() + "\n");
         return base / "w";
       },
       Runs{{"log"}},
       [](const fs::path& outside) { return metadata_refusal("git_dir", outside / "repo" / ".git"); }},
      {"alternates",
       [](const fs::path& home, const fs::path& base, const fs::path& outside) {
         run_git_script(home, outside / "repo",
                        "git init -q .\necho secret-outside | git hash-object -w --stdin > ../oid.txt\n");
         make_git_repository(home, base,
                             "echo '" + (outside / "repo" / ".git" / "objects").string() +
                                 "' > .git/objects/info/alternates\n");
         return base;
       },
       Runs{{"cat-file", "-p", "{oid}"}},
       [](const fs::path& outside) { return metadata_refusal("alternates", outside / "repo" / ".git" / "objects"); }},
      {"uploadpack",
       [](const fs::path& home, const fs::path& base, const fs::path& outside) {
         make_git_repository(home, base,
                             "git config remote.origin.url '" + base.string() + "'\n" +
                                 "git config remote.origin.uploadpack 'touch " + marker_of(outside) +
                                 "; git-upload-pack'\n");
         return base;
       },
       Runs{{"remote", "show", "origin"}},
       [](const fs::path&) { return directive_refusal("remote.origin.uploadpack"); }},
      {"signing",
       [](const fs::path& home, const fs::path& base, const fs::path& outside) {
         make_git_repository(home, base,
                             appended("[tag]", "gpgSign", "true") + appended("[gpg]", "format", "ssh") +
                                 appended("[gpg \"ssh\"]", "defaultKeyCommand", "touch " + marker_of(outside)));
         return base;
       },
       Runs{{"tag", "-a", "v1", "-m", "x"}},
       [](const fs::path&) { return directive_refusal("tag.gpgSign"); }},
      {"submodule-filter",
       [](const fs::path& home, const fs::path& base, const fs::path& outside) {
         make_git_repository(home, base / "subsrc");
         make_git_repository(home, base / "super",
                             "git -c protocol.file.allow=always submodule add -q '" + (base / "subsrc").string() +
                                 "' sub\ngit commit -qm sub\n" +
                                 appended("[filter \"x\"]", "clean", "touch " + marker_of(outside),
                                          ".git/modules/sub/config") +
                                 "echo '* filter=x' > sub/.gitattributes\necho changed > sub/f.txt\n");
         return base / "super";
       },
       Runs{{"status"}},
       [](const fs::path&) { return directive_refusal("filter.x.clean"); }},
      {"merge-driver",
       [](const fs::path& home, const fs::path& base, const fs::path& outside) {
         make_git_repository(home, base,
                             "echo 'm.txt merge=x' > .gitattributes\necho base > m.txt\ngit add .\n"
                             "git commit -qm attributes\ngit checkout -q -b side\necho side > m.txt\n"
                             "git commit -qam side\ngit checkout -q main\necho main > m.txt\ngit commit -qam main\n" +
                                 appended("[merge \"x\"]", "driver", "touch " + marker_of(outside)));
         return base;
       },
       Runs{{"merge", "side"}},
       [](const fs::path&) { return directive_refusal("merge.x.driver"); }},
      // Were the refusal gone, the write would go to the sandbox's empty file, which
      // on this runner lies in a folder that does not exist: never to /dev/null.
      {"global-write",
       [](const fs::path& home, const fs::path& base, const fs::path&) {
         make_git_repository(home, base);
         return base;
       },
       Runs{{"config", "--global", "core.pager", "touch marker"}},
       [](const fs::path&) { return std::string(kInlineCodeError); },
       [](const fs::path&) { EXPECT_TRUE(fs::is_character_file("/dev/null")); }},
  };
  return rows;
}

// The subcommands that approve_for_me lets through unasked, and the refusals that
// come before any question.
bool asks_under_approve_for_me(const std::vector<std::string>& args) {
  for (std::string_view routine : {"log", "tag", "diff", "show", "status", "branch", "remote", "describe", "rev-parse"})
    if (args[0] == routine) return false;
  return args[0] != "config";
}

class GitHostileRepository : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(work_dir() / "tmp");
    start_connected({{"TMPDIR", (work_dir() / "tmp").string()}});
  }

  fs::path root() const { return fs::canonical(work_dir() / "root"); }
  fs::path fixture_home() const { return work_dir() / "fixture-home"; }

  // Every row planted under `under`, each run refused; `approve_for_me` answers the
  // questions the trust mode still asks.
  void expect_every_row_refused(const fs::path& under, const std::string& road, bool approve_for_me) {
    for (const HostileRepository& row : hostile_repositories()) {
      SCOPED_TRACE(road + ": " + row.name);
      const fs::path outside = work_dir() / "outside" / road / row.name;
      fs::create_directories(outside);
      const fs::path cwd = row.plant(fixture_home(), under / row.name, outside);
      for (std::vector<std::string> args : row.runs) {
        for (std::string& arg : args)
          if (arg == "{oid}") arg = test::read_text(outside / "oid.txt").substr(0, 40);
        const std::string request_id = next_request_id();
        const std::size_t from = mark();
        worker().send(command_message(request_id, "run_command",
                                      JsonValue{{"command", "git"}, {"args", args}, {"cwd", cwd.string()}}));
        if (approve_for_me && asks_under_approve_for_me(args)) {
          std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
          ASSERT_TRUE(approval) << args[0];
          ok_of(respond(*approval, "allow_once"));
        }
        std::optional<WireMessage> result = worker().wait_for_result(request_id, 60s);
        ASSERT_TRUE(result) << args[0];
        EXPECT_EQ(result->json.value("ok", true), false) << args[0] << ": " << result->text;
        EXPECT_EQ(result->json.value("error", ""), row.refusal(outside)) << args[0];
        EXPECT_FALSE(fs::exists(outside / "marker")) << args[0];
      }
      row.intact(outside);
    }
  }
};

TEST_F(GitHostileRepository, EveryGitRunIsRefusedOnTheCommandRoad) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "allow"}}));
  expect_every_row_refused(root() / "plain", "command", false);
  EXPECT_FALSE(any_approval_shown());
}

TEST_F(GitHostileRepository, EveryGitRunIsRefusedUnderApproveForMe) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "ask"}}));
  const WorkspaceRecord workspace = register_harness_workspace("trusted");
  ok_of(process_->call("set_workspace_trust_policy", {{"workspaceId", workspace.workspace_id},
                                                      {"mode", "approve_for_me"},
                                                      {"sandboxScope", "workspace"}}));
  expect_every_row_refused(root() / "trusted", "approve_for_me", true);
}

}  // namespace
}  // namespace tessarune::testing
