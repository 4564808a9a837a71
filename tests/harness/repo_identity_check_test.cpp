// The check that a workspace's folder still holds its registered repository, with
// stored fingerprints of this release and of earlier ones.

#include <gtest/gtest.h>

#include <filesystem>

#include "harness/db_open.h"
#include "harness/workspace/dev_state.h"
#include "harness/workspace/repo_fingerprint.h"
#include "harness/workspace/repo_identity.h"
#include "harness/workspace/repo_identity_check.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "support/workspace_rows.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::GitFixture;

class RepoIdentityCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<HarnessDb> opened = open_harness_db(scratch_ / "data" / "harness.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
  }
  fs::path root() const { return scratch_ / "repo"; }
  // A stored workspace of `root()` with the fingerprint and version given.
  WorkspaceRecord stored(std::optional<std::string> fingerprint, std::optional<std::int64_t> version) {
    (void)db_.connection->run([&](SqliteConnection& connection) {
      testing::insert_workspace_row(connection, {"ws_repo", "repo", root().string()});
      (void)connection.execute(
          "UPDATE workspaces SET repo_fingerprint = ?1, repo_fingerprint_version = ?2, repo_remote = ?3, "
          "default_branch = ?4 WHERE workspace_id = 'ws_repo'",
          {fingerprint, version, std::string("https://example.invalid/r.git"), std::string("main")});
    });
    WorkspaceRecord record;
    record.workspace_id = "ws_repo";
    record.canonical_root = root().string();
    record.repo_fingerprint = std::move(fingerprint);
    record.repo_fingerprint_version = version;
    record.repo_remote = "https://example.invalid/r.git";
    record.default_branch = "main";
    return record;
  }
  std::vector<std::string> stored_fingerprint_columns() {
    std::vector<std::string> columns;
    (void)db_.connection->run([&](SqliteConnection& connection) {
      auto statement = connection.prepare(
          "SELECT repo_fingerprint, repo_fingerprint_version FROM workspaces WHERE workspace_id = 'ws_repo'");
      if (!statement || !*statement->step()) return;
      columns.push_back(statement->row().optional_text(0)->value_or("NULL"));
      auto version = statement->row().optional_int64(1);
      columns.push_back(*version ? std::to_string(**version) : "NULL");
    });
    return columns;
  }
  Result<void> upgrade(WorkspaceRecord& record, const GitState& live) {
    Result<void> result;
    (void)db_.connection->run([&](SqliteConnection& connection) {
      result = check_and_upgrade_repo_identity(connection, record, live);
    });
    return result;
  }
  std::string changed_text() const {
    return "REPO_IDENTITY_CHANGED: Repository at '" + root().string() +
           "' does not match registered repository fingerprint";
  }

  test::ScratchDir scratch_;
  HarnessDb db_;
};

TEST_F(RepoIdentityCheck, VersionThreeMatchesExactlyOrFails) {
  GitFixture repo(root());
  repo.write("a", "1");
  repo.commit_all();
  const GitState live = detect_repo_identity(root());

  for (const std::optional<std::string>& fingerprint : {std::optional<std::string>(), std::optional<std::string>("")}) {
    WorkspaceRecord record = stored(fingerprint, 3);
    EXPECT_TRUE(check_repo_identity(record, live));
    EXPECT_TRUE(upgrade(record, live));
    (void)db_.connection->run([](SqliteConnection& c) { (void)c.execute("DELETE FROM workspaces"); });
  }
  WorkspaceRecord same = stored(live.repo_fingerprint, 3);
  EXPECT_TRUE(check_repo_identity(same, live));
  EXPECT_TRUE(upgrade(same, live));
  (void)db_.connection->run([](SqliteConnection& c) { (void)c.execute("DELETE FROM workspaces"); });

  // A stored version-3 fingerprint that differs fails at once, even if it were a legacy match.
  const std::string legacy_looking = compute_repo_fingerprint_v2("https://example.invalid/r.git",
                                                                 find_root_commit(root()), "main");
  WorkspaceRecord other = stored(legacy_looking, 3);
  EXPECT_EQ(check_repo_identity(other, live).error(), changed_text());
  EXPECT_EQ(upgrade(other, live).error(), changed_text());
  EXPECT_EQ(stored_fingerprint_columns(), (std::vector<std::string>{legacy_looking, "3"}));
}

TEST_F(RepoIdentityCheck, AnotherProjectAtThePathFailsAFreshCloneOfTheSamePasses) {
  GitFixture repo(root());
  repo.write("a", "1");
  const std::string first_root = repo.commit_all();
  const GitState registered = detect_repo_identity(root());

  // The same project again at the same path: same git folder, same root commit.
  fs::remove_all(root());
  GitFixture again(root());
  again.write("a", "1");
  EXPECT_EQ(again.commit_all(), first_root);
  WorkspaceRecord record = stored(registered.repo_fingerprint, 3);
  EXPECT_TRUE(check_repo_identity(record, detect_repo_identity(root())));

  // Another project: another root commit.
  fs::remove_all(root());
  GitFixture other(root());
  other.write("b", "2");
  other.commit_all();
  EXPECT_EQ(check_repo_identity(record, detect_repo_identity(root())).error(), changed_text());
  // No repository at all any more.
  fs::remove_all(root() / ".git");
  EXPECT_EQ(check_repo_identity(record, detect_repo_identity(root())).error(), changed_text());
}

TEST_F(RepoIdentityCheck, LegacyFingerprintsAreRecognisedAndUpgradedOnlyByTheWritingCheck) {
  GitFixture repo(root());
  repo.write("a", "1");
  const std::string root_commit = repo.commit_all();
  const GitState live = detect_repo_identity(root());
  const std::string config = test::read_text(root() / ".git" / "config");
  const std::string remote = "https://example.invalid/r.git";

  struct Case {
    std::string name;
    std::string fingerprint;
    std::optional<std::int64_t> version;
  };
  const std::vector<Case> cases = {
      {"v2", compute_repo_fingerprint_v2(remote, root_commit, "main"), 2},
      {"v1", compute_repo_fingerprint_v1(remote, "main", config), 1},
      // The version number does not choose the rule.
      {"v1-unnumbered", compute_repo_fingerprint_v1(remote, "main", config), std::nullopt},
      {"v2-numbered-1", compute_repo_fingerprint_v2(remote, root_commit, "main"), 1},
  };
  for (const Case& c : cases) {
    WorkspaceRecord record = stored(c.fingerprint, c.version);
    EXPECT_TRUE(check_repo_identity(record, live)) << c.name;
    EXPECT_EQ(record.repo_fingerprint, c.fingerprint) << c.name;
    EXPECT_EQ(stored_fingerprint_columns()[0], c.fingerprint) << c.name;

    ASSERT_TRUE(upgrade(record, live)) << c.name;
    EXPECT_EQ(record.repo_fingerprint, live.repo_fingerprint) << c.name;
    EXPECT_EQ(record.repo_fingerprint_version, 3) << c.name;
    EXPECT_EQ(stored_fingerprint_columns(), (std::vector<std::string>{*live.repo_fingerprint, "3"})) << c.name;
    (void)db_.connection->run([](SqliteConnection& c) { (void)c.execute("DELETE FROM workspaces"); });
  }

  WorkspaceRecord unknown = stored(compute_repo_fingerprint_v2(remote, "0000", "main"), 2);
  EXPECT_EQ(check_repo_identity(unknown, live).error(), changed_text());
  EXPECT_EQ(upgrade(unknown, live).error(), changed_text());
}

TEST_F(RepoIdentityCheck, WithoutARepositoryOnlyTheReadOnlyCheckAcceptsALegacyMatch) {
  fs::create_directories(root());
  const std::string fingerprint = compute_repo_fingerprint_v2("https://example.invalid/r.git", std::nullopt, "main");
  WorkspaceRecord record = stored(fingerprint, 2);
  const GitState live = detect_repo_identity(root());
  EXPECT_TRUE(check_repo_identity(record, live));
  EXPECT_EQ(upgrade(record, live).error(), changed_text());
  EXPECT_EQ(stored_fingerprint_columns(), (std::vector<std::string>{fingerprint, "2"}));
}

TEST_F(RepoIdentityCheck, AFailedUpgradeIsADatabaseError) {
  GitFixture repo(root());
  repo.write("a", "1");
  const std::string root_commit = repo.commit_all();
  WorkspaceRecord record = stored(compute_repo_fingerprint_v2("https://example.invalid/r.git", root_commit, "main"), 2);
  (void)db_.connection->run([](SqliteConnection& c) {
    (void)c.execute_batch("CREATE TRIGGER no_upgrade BEFORE UPDATE ON workspaces BEGIN SELECT RAISE(ABORT, 'frozen'); END");
  });
  Result<void> result = upgrade(record, detect_repo_identity(root()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "DB_ERROR: Failed to persist repository identity migration: frozen");
  EXPECT_EQ(record.repo_fingerprint_version, 2);
}

}  // namespace
}  // namespace tessarune
