// Registering, inspecting and resolving workspaces through the locked wrappers, on
// a real harness database with real folders, links and repositories.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "harness/db_open.h"
#include "harness/workspace/repo_fingerprint.h"
#include "harness/workspace/workspace_access.h"
#include "platform/clock.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "harness/workspace_test_support.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::GitFixture;

class WorkspaceRegistration : public test::WorkspaceDbTest {
 protected:
  Result<WorkspaceRecord> do_register(const fs::path& path, std::optional<std::string> name = std::nullopt) {
    return with_db_register_workspace(db_, text(path), name, roots());
  }
  void set_clock(std::int64_t seconds) { clock_.emplace([seconds] { return seconds * 1000; }); }

  std::optional<ScopedUnixClock> clock_;
};

TEST_F(WorkspaceRegistration, RegistersARepositoryWithItsDescription) {
  set_clock(1'700'000'100);
  GitFixture repo(root() / "app");
  repo.write("package.json", R"({"dependencies":{"react":"18"}})");
  repo.write("README.md", "# app\n");
  const std::string root_commit = repo.commit_all();
  repo.set_origin("https://bot:ghp_token@github.com/org/app.git");

  Result<WorkspaceRecord> registered = do_register(root() / "app");
  ASSERT_TRUE(registered) << registered.error();
  const WorkspaceRecord& w = *registered;
  EXPECT_TRUE(w.workspace_id.starts_with("ws_"));
  EXPECT_EQ(w.workspace_id.size(), 35u);
  EXPECT_EQ(w.name, "app");
  EXPECT_EQ(w.canonical_root, text(root() / "app"));
  EXPECT_EQ(w.repo_kind, "git");
  EXPECT_EQ(w.repo_remote, "https://github.com/org/app.git");
  EXPECT_EQ(w.default_branch, "main");
  EXPECT_EQ(w.repo_fingerprint, compute_repo_fingerprint_v3(text(root() / "app" / ".git"), root_commit));
  EXPECT_EQ(w.stack_tags, (std::vector<std::string>{"javascript", "node", "react"}));
  EXPECT_EQ(w.instruction_refs, std::vector<std::string>{"README.md"});
  EXPECT_EQ(w.created_at, "1700000100");
  EXPECT_EQ(w.last_seen_at, "1700000100");
  EXPECT_EQ(w.schema_version, 1u);
  EXPECT_TRUE(w.is_accessible);
  EXPECT_EQ(w.repo_fingerprint_version, 3);

  // What was stored reads back as what was returned.
  Result<std::vector<WorkspaceRecord>> listed = with_db_list_workspaces(db_, roots());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), w);
  Result<WorkspaceRecord> resolved = with_db_resolve_workspace(db_, w.workspace_id, roots());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, w);
}

TEST_F(WorkspaceRegistration, ANewRepositoryWithoutDefaultBranchKeepsTheCheckedOutOne) {
  GitFixture repo(root() / "feature", "topic");
  repo.write("a", "1");
  repo.commit_all();
  Result<WorkspaceRecord> registered = do_register(root() / "feature");
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_EQ(registered->default_branch, "topic");
}

TEST_F(WorkspaceRegistration, TheSameFolderUnderAnySpellingIsOneWorkspace) {
  set_clock(1'700'000'000);
  fs::create_directories(root() / "site" / "src");
  Result<WorkspaceRecord> first = do_register(root() / "site", "My Site ");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->name, "My Site ");

  set_clock(1'700'000'050);
  fs::create_directory_symlink(root() / "site", root() / "alias");
  for (const fs::path& spelling : {root() / "alias", root() / "site" / "src" / ".." / "", root() / "site"}) {
    Result<WorkspaceRecord> again = do_register(spelling);
    ASSERT_TRUE(again) << spelling << ": " << again.error();
    EXPECT_EQ(again->workspace_id, first->workspace_id);
    EXPECT_EQ(again->created_at, "1700000000");
    EXPECT_EQ(again->last_seen_at, "1700000050");
    EXPECT_EQ(again->name, "My Site ");
    EXPECT_EQ(again->canonical_root, text(root() / "site"));
  }
  Result<WorkspaceRecord> renamed = do_register(root() / "alias", "Renamed");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Renamed");
  EXPECT_EQ(with_db_list_workspaces(db_, roots())->size(), 1u);
}

TEST_F(WorkspaceRegistration, RefusesWhatCannotBeAWorkspace) {
  test::write_text(root() / "file.txt", "x");
  fs::create_directories(scratch_ / "work2");
  struct Case {
    std::string path;
    std::vector<std::string> roots;
    std::string error;
  };
  const std::vector<Case> cases = {
      {text(root()), {}, "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured"},
      {text(root() / "missing"), roots(),
       "PATH_NOT_FOUND: Path '" + text(root() / "missing") + "' cannot be resolved: No such file or directory (os error 2)"},
      {text(root() / "." / "file.txt"), roots(), "PATH_NOT_A_DIRECTORY: Path '" + text(root() / "file.txt") + "' is not a directory"},
      {text(scratch_ / "work2"), roots(),
       "PATH_OUTSIDE_ALLOWED_ROOT: Workspace path '" + text(scratch_ / "work2") + "' is outside configured Allowed Roots"},
  };
  for (const Case& c : cases) {
    Result<WorkspaceRecord> registered = with_db_register_workspace(db_, c.path, std::nullopt, c.roots);
    ASSERT_FALSE(registered) << c.path;
    EXPECT_EQ(registered.error(), c.error);
  }
  // An Allowed Root itself can be registered.
  Result<WorkspaceRecord> whole = do_register(root());
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->name, "work");
  EXPECT_EQ(default_workspace_name("/"), "workspace");
  EXPECT_EQ(default_workspace_name(fs::path("/srv/\xff")), "workspace");
}

TEST_F(WorkspaceRegistration, TheProductsOwnFoldersAndGhsConfigurationAreNoWorkspaces) {
  // $HOME is the Allowed Root, and holds them all.
  const fs::path home = root();
  test::ScopedEnv env({{"HOME", text(home)},
                       {"XDG_CONFIG_HOME", std::nullopt},
                       {"XDG_DATA_HOME", std::nullopt},
                       {"XDG_CACHE_HOME", std::nullopt},
                       {"GH_CONFIG_DIR", std::nullopt}});
  for (const char* folder : {".config/tessarune/history", ".config/halvorine", ".config/gh", ".local/share/tessarune",
                             ".cache/tessarune", "project"})
    fs::create_directories(home / folder);
  fs::create_directory_symlink(home / ".config" / "gh", home / "gh-link");
  for (const fs::path& refused : {home / ".config" / "tessarune", home / ".config" / "tessarune" / "history",
                                  home / ".config" / "halvorine", home / ".config" / "gh", home / "gh-link",
                                  home / ".local" / "share" / "tessarune", home / ".cache" / "tessarune"}) {
    Result<WorkspaceRecord> registered = do_register(refused);
    ASSERT_FALSE(registered) << refused;
    EXPECT_EQ(registered.error(), "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy") << refused;
  }
  // A folder that holds them (the home itself) is no protected place.
  ASSERT_TRUE(do_register(home / "project"));
  ASSERT_TRUE(do_register(home));
  const std::vector<WorkspaceRecord> listed = with_db_list_workspaces(db_, roots()).value();
  std::vector<std::string> registered;
  for (const WorkspaceRecord& workspace : listed)
    registered.push_back(workspace.canonical_root);
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered, (std::vector<std::string>{text(home), text(home / "project")}));
}

TEST_F(WorkspaceRegistration, AFolderInsideARepositoryIsNoRepository) {
  GitFixture repo(root() / "mono");
  repo.write("pkg/a.txt", "1");
  repo.commit_all();
  Result<WorkspaceRecord> inner = do_register(root() / "mono" / "pkg");
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner->repo_kind, "none");
  EXPECT_EQ(inner->repo_remote, std::nullopt);
  EXPECT_EQ(inner->default_branch, std::nullopt);
  EXPECT_EQ(inner->repo_fingerprint, std::nullopt);
  EXPECT_EQ(inner->repo_fingerprint_version, 3);
}

TEST_F(WorkspaceRegistration, AFolderHoldingAnotherRepositoryIsRefused) {
  GitFixture repo(root() / "proj");
  repo.write("a", "1");
  repo.commit_all();
  Result<WorkspaceRecord> registered = do_register(root() / "proj", "Proj");
  ASSERT_TRUE(registered) << registered.error();

  // Re-cloned with another history.
  fs::remove_all(root() / "proj");
  GitFixture other(root() / "proj");
  other.write("b", "2");
  other.commit_all();
  const std::string changed = "REPO_IDENTITY_CHANGED: Repository at '" + text(root() / "proj") +
                              "' does not match registered repository fingerprint";
  for (const Result<WorkspaceRecord>& refused :
       {do_register(root() / "proj", "New name"), with_db_resolve_workspace(db_, registered->workspace_id, roots()),
        with_db_resolve_workspace_read_only(db_, text(root() / "proj"), roots())}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), changed);
  }
  Result<WorkspaceInspection> inspected = with_db_refresh_workspace(db_, registered->workspace_id, roots(), true);
  ASSERT_FALSE(inspected);
  EXPECT_EQ(inspected.error(), changed);
  // Nothing changed.
  EXPECT_EQ(with_db_list_workspaces(db_, roots())->front(), *registered);

  // No repository at all any more.
  fs::remove_all(root() / "proj" / ".git");
  EXPECT_EQ(with_db_resolve_workspace(db_, registered->workspace_id, roots()).error(), changed);
}

TEST_F(WorkspaceRegistration, InspectionRefreshesOnlyWhenAsked) {
  set_clock(1'700'000'000);
  fs::create_directories(root() / "grow");
  Result<WorkspaceRecord> registered = do_register(root() / "grow", "Grow");
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->repo_kind, "none");

  // The plain folder becomes a repository; it still resolves (no fingerprint was stored).
  set_clock(1'700'000'200);
  GitFixture repo(root() / "grow");
  repo.write("Cargo.toml", "[package]\n");
  repo.commit_all();
  repo.set_origin("git@github.com:org/grow.git");

  Result<WorkspaceInspection> looked = with_db_refresh_workspace(db_, "ws_none", roots(), false);
  ASSERT_FALSE(looked);
  EXPECT_EQ(looked.error(), "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");

  looked = with_db_refresh_workspace(db_, text(root() / "grow"), roots(), false);
  ASSERT_TRUE(looked) << looked.error();
  EXPECT_EQ(looked->workspace, *registered);
  EXPECT_TRUE(looked->dev_state.git.is_repo);
  EXPECT_EQ(looked->dev_state.stack_tags, std::vector<std::string>{"rust"});
  EXPECT_EQ(looked->dev_state.observed_at, 1'700'000'200u);

  Result<WorkspaceInspection> refreshed = with_db_refresh_workspace(db_, registered->workspace_id, roots(), true);
  ASSERT_TRUE(refreshed) << refreshed.error();
  const WorkspaceRecord& w = refreshed->workspace;
  EXPECT_EQ(w.name, "Grow");
  EXPECT_EQ(w.repo_kind, "git");
  EXPECT_EQ(w.repo_remote, "git@github.com:org/grow.git");
  EXPECT_EQ(w.default_branch, "main");
  EXPECT_EQ(w.repo_fingerprint, refreshed->dev_state.git.repo_fingerprint);
  EXPECT_EQ(w.stack_tags, std::vector<std::string>{"rust"});
  EXPECT_EQ(w.last_seen_at, "1700000200");
  EXPECT_EQ(w.created_at, "1700000000");
  EXPECT_EQ(with_db_list_workspaces(db_, roots())->front(), w);
}

TEST_F(WorkspaceRegistration, ALegacyFingerprintIsUpgradedByAWritingResolution) {
  GitFixture repo(root() / "old");
  repo.write("a", "1");
  const std::string root_commit = repo.commit_all();
  insert({"ws_old", "Old", text(root() / "old")});
  execute("UPDATE workspaces SET repo_kind = 'git', default_branch = 'main', repo_fingerprint = '" +
          compute_repo_fingerprint_v2(std::nullopt, root_commit, "main") + "', repo_fingerprint_version = 2");

  Result<WorkspaceRecord> read_only = with_db_resolve_workspace_read_only(db_, "ws_old", roots());
  ASSERT_TRUE(read_only) << read_only.error();
  EXPECT_EQ(read_only->repo_fingerprint_version, 2);
  EXPECT_EQ(with_db_list_workspaces(db_, roots())->front().repo_fingerprint_version, 2);

  Result<WorkspaceRecord> upgraded = with_db_resolve_workspace(db_, "ws_old", roots());
  ASSERT_TRUE(upgraded) << upgraded.error();
  EXPECT_EQ(upgraded->repo_fingerprint_version, 3);
  EXPECT_EQ(upgraded->repo_fingerprint, compute_repo_fingerprint_v3(text(root() / "old" / ".git"), root_commit));
  EXPECT_EQ(with_db_list_workspaces(db_, roots())->front(), *upgraded);
}

TEST_F(WorkspaceRegistration, TheRootOfAnIdIsValidatedWithoutTheRepository) {
  fs::create_directories(root() / "r");
  Result<WorkspaceRecord> registered = do_register(root() / "r");
  ASSERT_TRUE(registered);
  EXPECT_EQ(with_db_resolve_workspace_root(db_, registered->workspace_id, roots()), root() / "r");
  EXPECT_EQ(with_db_resolve_workspace_root(db_, text(root() / "r"), roots()).error(),
            "WORKSPACE_NOT_FOUND: Workspace '" + text(root() / "r") + "' not found");
  fs::remove_all(root() / "r");
  EXPECT_EQ(with_db_resolve_workspace_root(db_, registered->workspace_id, roots()).error(),
            "PATH_NOT_FOUND: Workspace path '" + text(root() / "r") +
                "' cannot be resolved: No such file or directory (os error 2)");
}

TEST_F(WorkspaceRegistration, APoisonedLockRunsNothing) {
  fs::create_directories(root() / "p");
  (void)db_.connection->run([](SqliteConnection&) -> int { throw std::runtime_error("boom"); });
  const std::string poisoned = "DB_LOCK_ERROR: Database mutex poisoned";
  // Even a path that would fail its own checks first.
  EXPECT_EQ(with_db_register_workspace(db_, text(root() / "missing"), std::nullopt, roots()).error(), poisoned);
  EXPECT_EQ(with_db_register_workspace(db_, text(root() / "p"), std::nullopt, roots()).error(), poisoned);
  EXPECT_EQ(with_db_refresh_workspace(db_, "ws_x", roots(), true).error(), poisoned);
  EXPECT_EQ(with_db_resolve_workspace(db_, "ws_x", roots()).error(), poisoned);
  EXPECT_EQ(with_db_resolve_workspace_read_only(db_, "ws_x", roots()).error(), poisoned);
  EXPECT_EQ(with_db_list_workspaces(db_, roots()).error(), poisoned);
  EXPECT_EQ(with_db_resolve_workspace_root(db_, "ws_x", roots()).error(), poisoned);
}

}  // namespace
}  // namespace tessarune
