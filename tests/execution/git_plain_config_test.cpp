// The configuration check of the git runs without a token: the allow-list entry by
// entry, the files a configuration includes (followed whatever their condition), and
// the fingerprint that the run takes again right before git starts.

#include <gtest/gtest.h>

#include "execution/git_environment.h"
#include "execution/git_plain_config_allowlist.h"
#include "execution/git_plain_config_files.h"
#include "execution/git_plain_repository_check.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Checks the configuration rules at three levels: single entries, a configuration file with its
// includes, and a whole repository whose fingerprint must follow what git would read. The
// fixture's entry and file helpers turn a verdict into "ok" or the error text, and this function
// builds the refusal that both of their tests expect. All levels share one allowed root, with a
// sibling folder outside it for paths that must be refused. The repository test needs an installed
// git and is skipped without one.
std::string not_permitted(const std::string& name) {
  return "SECURITY_BLOCKED: Directive '" + name + "' is not on the permitted Git config allowlist";
}

class GitPlainConfig : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  fs::path root = temp.make_dir("root");
  fs::path outside = temp.make_dir("outside");
  fs::path repo = temp.make_dir("root/repo");
  // Built from root and repo, so it must stay below them in the class. The outside folder is
  // deliberately not among the allowed roots.
  GitConfigPlaces places{{root.string()}, repo / ".git", repo};

  // Judges one entry without writing a file. An absent subsection is nullopt, which is not the
  // same as an empty one.
  std::string entry(std::string_view section, std::optional<std::string_view> subsection, std::string_view key,
                    std::string_view value) {
    Result<void> checked = check_plain_git_config_entry(section, subsection, key, value, places);
    return checked ? "ok" : checked.error();
  }
  // The verdict on a configuration file's text and the files it includes.
  std::string file(const std::string& text, CheckedGitConfig* checked = nullptr) {
    test::write_text(repo / ".git" / "config", text);
    CheckedGitConfig local;
    // The caller's record is filled when one is given, otherwise a throwaway. A test that passes
    // the same record again resets it first, so that what it reads comes from the latest call.
    Result<void> verdict = check_plain_git_config_file(repo / ".git" / "config", places, checked ? *checked : local);
    return verdict ? "ok" : verdict.error();
  }
};

TEST_F(GitPlainConfig, EntriesOfEverydayRepositoriesPassAndAnyOtherIsRefusedAsWritten) {
  struct Case {
    std::string_view section;
    std::optional<std::string_view> subsection;
    std::string_view key;
    std::string value;
    std::string verdict;
  };
  // Nothing is created at this path: a local remote is accepted for lying under the root, whether
  // or not it exists.
  const std::string inside = (root / "upstream").string();
  // Acceptance can hang on the value as well as the name: pull.rebase passes with 'true' and is
  // refused with 'interactive'. A subsection counts too, so core.x.bare is refused although
  // core.bare is used by the repository test below. The relative core.worktree is resolved from
  // .git, as git does: root/repo/.git/../../elsewhere is root/elsewhere, inside the root. Taken
  // from repo it would land outside.
  const std::vector<Case> cases = {
      {"core", std::nullopt, "repositoryFormatVersion", "0", "ok"},
      {"core", std::nullopt, "quotepath", "off", "ok"},
      {"user", std::nullopt, "name", "Tess Example", "ok"},
      {"init", std::nullopt, "defaultBranch", "main", "ok"},
      {"branch", "feature/x", "remote", "upstream", "ok"},
      {"branch", "main", "merge", "refs/heads/main", "ok"},
      {"branch", "main", "rebase", "merges", "ok"},
      {"remote", "origin", "url", "https://example.com/a/b.git", "ok"},
      {"remote", "origin", "url", "git@example.com:a/b.git", "ok"},
      {"remote", "upstream", "url", "ssh://git@example.com/a/b.git", "ok"},
      {"remote", "local", "url", inside, "ok"},
      {"remote", "local", "url", "file://" + inside, "ok"},
      {"remote", "origin", "fetch", "+refs/heads/*:refs/remotes/origin/*", "ok"},
      {"remote", "origin", "tagOpt", "--no-tags", "ok"},
      {"submodule", "lib", "url", "../lib.git", "ok"},
      {"submodule", "lib", "active", "true", "ok"},
      {"pull", std::nullopt, "rebase", "true", "ok"},
      {"color", "diff", "meta", "bold yellow", "ok"},
      {"advice", std::nullopt, "detachedHead", "false", "ok"},
      {"pack", std::nullopt, "window", "10", "ok"},
      {"lfs", "https://example.com/a.git/info/lfs", "locksverify", "false", "ok"},
      {"core", std::nullopt, "fsmonitor", "true", not_permitted("core.fsmonitor")},
      {"core", std::nullopt, "sshCommand", "ssh", not_permitted("core.sshCommand")},
      {"core", "x", "bare", "false", not_permitted("core.x.bare")},
      {"alias", std::nullopt, "st", "!sh", not_permitted("alias.st")},
      {"filter", "lfs", "clean", "git-lfs clean -- %f", not_permitted("filter.lfs.clean")},
      {"diff", std::nullopt, "external", "x", not_permitted("diff.external")},
      {"diff", "x", "textconv", "x", not_permitted("diff.x.textconv")},
      {"merge", "x", "driver", "x", not_permitted("merge.x.driver")},
      {"log", std::nullopt, "showSignature", "true", not_permitted("log.showSignature")},
      {"credential", std::nullopt, "helper", "store", not_permitted("credential.helper")},
      {"url", "https://evil/", "insteadOf", "https://example.com/", not_permitted("url.https://evil/.insteadOf")},
      {"remote", "origin", "uploadpack", "x", not_permitted("remote.origin.uploadpack")},
      {"remote", "origin", "url", "ext::sh -c x", not_permitted("remote.origin.url")},
      {"remote", "origin", "url", "http://example.com/a", not_permitted("remote.origin.url")},
      {"remote", "origin", "url", "ssh://-oProxyCommand=x/a", not_permitted("remote.origin.url")},
      {"remote", "origin", "url", outside.string(), not_permitted("remote.origin.url")},
      {"submodule", "lib", "update", "!sh", not_permitted("submodule.lib.update")},
      {"pull", std::nullopt, "rebase", "interactive", not_permitted("pull.rebase")},
      {"gc", std::nullopt, "auto", "x", not_permitted("gc.auto")},
      {"lfs", "customtransfer.x", "path", "x", not_permitted("lfs.customtransfer.x.path")},
      {"lfs", "customtransfer.x", "url", "https://example.com", not_permitted("lfs.customtransfer.x.url")},
      {"core", std::nullopt, "worktree", "../../elsewhere", "ok"},
      {"core", std::nullopt, "worktree", outside.string(),
       "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (core.worktree: " + outside.string() + ")"},
  };
  // The label prints an absent subsection as nothing, so a failing core.quotepath shows up as
  // 'core..quotepath'.
  for (const Case& c : cases)
    EXPECT_EQ(entry(c.section, c.subsection, c.key, c.value), c.verdict)
        << c.section << "." << c.subsection.value_or("") << "." << c.key;
}

TEST_F(GitPlainConfig, IncludedFilesAreFollowedWhateverTheirCondition) {
  test::write_text(repo / "inc" / "ok.cfg", "[user]\n\tname = Tess\n");
  test::write_text(repo / "inc" / "bad.cfg", "[core]\n\tpager = sh\n");
  test::write_text(outside / "far.cfg", "[user]\n\tname = Far\n");
  CheckedGitConfig checked;
  // A relative include starts from the folder of the file that names it, here .git, so
  // '../inc/ok.cfg' is repo/inc/ok.cfg.
  EXPECT_EQ(file("[include]\n\tpath = ../inc/ok.cfg\n", &checked), "ok");
  // The configuration itself and the file it includes.
  EXPECT_EQ(checked.files.size(), 2u);
  // The branch does not exist, so git would skip this include today; the directive inside must be
  // refused all the same.
  EXPECT_EQ(file("[includeIf \"onbranch:never-made\"]\n\tpath = ../inc/bad.cfg\n"), not_permitted("core.pager"));
  // The message carries the resolved path, hence canonical: the temporary folder may itself be
  // reached through a link.
  EXPECT_EQ(file("[include]\n\tpath = " + (outside / "far.cfg").string() + "\n"),
            "SECURITY_BLOCKED: Git configuration file " + fs::canonical(outside / "far.cfg").string() +
                " is outside Allowed Roots");
  EXPECT_EQ(file("[include]\n\tpath = ~/.gitconfig\n"),
            "SECURITY_BLOCKED: Git configuration include '~/.gitconfig' cannot be followed");
  // A file that git would read once it is made: its absence is part of the fingerprint.
  checked = {};
  EXPECT_EQ(file("[include]\n\tpath = later.cfg\n", &checked), "ok");
  EXPECT_EQ(checked.fingerprint.back(), (repo / ".git" / "later.cfg").string() + ":absent");
}

TEST_F(GitPlainConfig, TheFingerprintChangesWithWhatGitWouldRead) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  fs::create_directories(repo / ".git" / "objects" / "info");
  fs::create_directories(repo / ".git" / "refs" / "heads");
  test::write_text(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  // extra.cfg does not exist yet. Creating it later changes what git reads while this file stays
  // the same.
  test::write_text(repo / ".git" / "config", "[core]\n\tbare = false\n[include]\n\tpath = extra.cfg\n");
  const ChildCommand listing{"/usr/bin/git", {}, repo, build_git_listing_env(root)};
  auto fingerprint = [&] {
    Result<std::string> checked = check_plain_git_repository(repo, {root.string()}, listing);
    // A failed check yields an empty string, and two of those would compare equal, so success has
    // to be expected here as well.
    EXPECT_TRUE(checked) << checked.error();
    return checked.value_or("");
  };
  const std::string first = fingerprint();
  // Unchanged files must give the same value, or a comparison right before the start of git would
  // refuse good runs.
  EXPECT_EQ(fingerprint(), first);
  // git names the files it read from the top of the work tree, whatever the run's folder.
  const fs::path deep = temp.make_dir("root/repo/src/deep");
  const ChildCommand from_deep{"/usr/bin/git", {}, deep, build_git_listing_env(root)};
  Result<std::string> checked_deep = check_plain_git_repository(deep, {root.string()}, from_deep);
  // Falling back to the error text makes a failed check show its reason in the mismatch.
  EXPECT_EQ(checked_deep.value_or(checked_deep.error()), first);
  test::write_text(repo / ".git" / "extra.cfg", "[user]\n\tname = Tess\n");
  const std::string included = fingerprint();
  EXPECT_NE(included, first);
  // Through alternates git takes objects from another store as well, so adding the file must
  // change the fingerprint. The store named lies under the root, and the check still passes.
  test::write_text(repo / ".git" / "objects" / "info" / "alternates", (root / "store").string() + "\n");
  EXPECT_NE(fingerprint(), included);

  // An object store that is a link out of the roots is refused.
  fs::rename(repo / ".git" / "objects", outside / "objects");
  fs::create_directory_symlink(outside / "objects", repo / ".git" / "objects");
  // Called directly, because the fingerprint lambda expects success. The message names the link's
  // target, not the link inside .git.
  EXPECT_EQ(check_plain_git_repository(repo, {root.string()}, listing).error(),
            "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (objects: " +
                fs::canonical(outside / "objects").string() + ")");
}

}  // namespace
}  // namespace tessarune
