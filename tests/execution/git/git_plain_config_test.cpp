// The configuration check of the git runs without a token: the allow-list entry by
// entry, includes refused, the lines the reader cannot take, and the fingerprint that
// the run takes again right before git starts.

#include <gtest/gtest.h>

#include "execution/git/git_environment.h"
#include "execution/git/git_plain_config_allowlist.h"
#include "execution/git/git_plain_config_files.h"
#include "execution/git/git_plain_repository_check.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// The expected refusal of a whole entry, named as section, subsection and key joined by dots. It
// has no line number, unlike the refusal of a line that cannot be read.
std::string not_permitted(const std::string& name) {
  return "SECURITY_BLOCKED: Directive '" + name + "' is not on the permitted Git config allowlist";
}

// Each test gets one allowed root with a repository in it, and a folder beside the root that
// counts as outside. `entry` tries a single entry without any file, while `file` goes through a
// configuration file on disk.
class GitPlainConfig : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are made from it, and members are initialised in
  // the order of their declaration.
  testing::TempFolder temp;
  fs::path root = temp.make_dir("root");
  fs::path outside = temp.make_dir("outside");
  fs::path repo = temp.make_dir("root/repo");
  // The allowed roots, then the git folder, then the repository's folder; the last two can be
  // measured from differently by relative paths.
  GitConfigPlaces places{{root.string()}, repo / ".git", repo};

  std::string entry(std::string_view section, std::optional<std::string_view> subsection, std::string_view key,
                    std::string_view value) {
    Result<void> checked = check_plain_git_config_entry(section, subsection, key, value, places);
    return checked ? "ok" : checked.error();
  }
  // The verdict on a configuration file's text and the files it includes.
  std::string file(const std::string& text, CheckedGitConfig* checked = nullptr) {
    // Each call overwrites the same file, so a test can try many texts in turn and the last one
    // stays on disk.
    test::write_text(repo / ".git" / "config", text);
    CheckedGitConfig local;
    // A caller that wants to see which files were read passes its own record; otherwise a local
    // one is filled and dropped.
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
  // This folder is never created: a local URL passes because of where it points, not because
  // something is there.
  const std::string inside = (root / "upstream").string();
  // Some keys are refused whatever they hold, such as core.fsmonitor even with "true"; for others
  // the value decides, as with the remote URLs and pull.rebase. The relative core.worktree is
  // measured from the git folder: root/repo/.git/../../elsewhere is root/elsewhere, inside the
  // root. Measured from root/repo it would leave the root and be refused.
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
  for (const Case& c : cases)
    EXPECT_EQ(entry(c.section, c.subsection, c.key, c.value), c.verdict)
        << c.section << "." << c.subsection.value_or("") << "." << c.key;
}

TEST_F(GitPlainConfig, IncludesAreRefusedWhateverTheirConditionAndUnreadableLinesNameTheirFile) {
  test::write_text(repo / "inc" / "ok.cfg", "[user]\n\tname = Tess\n");
  // The path is taken from the git folder, so it names the file just written. That file exists and
  // holds only a user name, which shows that the include itself is refused, not its content.
  EXPECT_EQ(file("[include]\n\tpath = ../inc/ok.cfg\n"), not_permitted("include.path"));
  // The message has the section in lower case but leaves the subsection as written.
  EXPECT_EQ(file("[includeIf \"onbranch:evil\"]\n\tpath = /proc/self/cwd/tools/ci.inc\n"),
            not_permitted("includeif.onbranch:evil.path"));
  // git skips a byte-order mark at the start, and so does the check.
  CheckedGitConfig checked;
  EXPECT_EQ(file("\xEF\xBB\xBF[core]\n\tbare = false\n", &checked), "ok");
  // The record holds the configuration file itself and nothing more, as this text includes no
  // other.
  EXPECT_EQ(checked.files.size(), 1u);
  EXPECT_EQ(file("\xEF\xBB\xBF[filter \"ev\"]\n\tsmudge = x\n"), not_permitted("filter.ev.smudge"));
  // A value that git continues on the next line, and a line that is no key, are
  // refused as they stand.
  const std::string shown = fs::canonical(repo / ".git" / "config").string();
  // On disk the value is "l" and one backslash, which git would join with the next line to
  // "l.inc". The expected path is the canonical one, because the message names the file with links
  // resolved.
  EXPECT_EQ(file("[user]\n\tname = l\\\n.inc\n"),
            "SECURITY_BLOCKED: Directive 'name = l\\' in " + shown +
                " is not on the permitted Git config allowlist at line 2");
  EXPECT_EQ(file("[user]\n\tname = Tess\n.inc\n"),
            "SECURITY_BLOCKED: Directive '.inc' in " + shown + " is not on the permitted Git config allowlist at line 3");
  // On disk there are two backslashes, which git reads as one literal backslash, so the line is
  // complete and nothing continues.
  EXPECT_EQ(file("[user]\n\tname = a\\\\\n"), "ok") << "an escaped backslash ends the value";
}

TEST_F(GitPlainConfig, TheFingerprintChangesWithWhatGitWouldRead) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  // With HEAD, objects and refs the folder is enough of a repository for git to accept it, without
  // running "git init".
  fs::create_directories(repo / ".git" / "objects" / "info");
  fs::create_directories(repo / ".git" / "refs" / "heads");
  test::write_text(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  test::write_text(repo / ".git" / "config", "[core]\n\tbare = false\n");
  const ChildCommand listing{"/usr/bin/git", {}, repo, build_git_listing_env(root)};
  // A failed check is reported here and gives an empty text, so the test goes on to its next
  // comparison.
  auto fingerprint = [&] {
    Result<std::string> checked = check_plain_git_repository(repo, {root.string()}, listing);
    EXPECT_TRUE(checked) << checked.error();
    return checked.value_or("");
  };
  const std::string first = fingerprint();
  // Without a change the fingerprint must repeat itself; otherwise the differences expected below
  // would prove nothing.
  EXPECT_EQ(fingerprint(), first);
  // git names the files it read from the top of the work tree, whatever the run's folder.
  const fs::path deep = temp.make_dir("root/repo/src/deep");
  // The same repository seen from a subfolder must give the same fingerprint, so paths relative to
  // the run's folder must not enter it.
  const ChildCommand from_deep{"/usr/bin/git", {}, deep, build_git_listing_env(root)};
  Result<std::string> checked_deep = check_plain_git_repository(deep, {root.string()}, from_deep);
  EXPECT_EQ(checked_deep.value_or(checked_deep.error()), first);
  // A submodule's git folder that is not checked out, and a linked worktree's.
  test::write_text(repo / ".git" / "modules" / "lib" / "config", "[core]\n\tbare = false\n");
  // From here on, each fingerprint is compared with the one just before it, so every added file
  // has to make a difference of its own.
  const std::string with_submodule = fingerprint();
  EXPECT_NE(with_submodule, first);
  test::write_text(repo / ".git" / "worktrees" / "other" / "config.worktree", "[user]\n\tname = Tess\n");
  const std::string with_worktree = fingerprint();
  EXPECT_NE(with_worktree, with_submodule);
  // The named store lies inside the root, so it is accepted, though it does not exist, and only
  // changes the fingerprint.
  test::write_text(repo / ".git" / "objects" / "info" / "alternates", (root / "store").string() + "\n");
  EXPECT_NE(fingerprint(), with_worktree);

  // An object store that is a link out of the roots is refused.
  fs::rename(repo / ".git" / "objects", outside / "objects");
  // The link takes the place of the moved folder, so the path inside the repository looks
  // unchanged; only resolving it shows that the objects now lie outside. The message names the
  // resolved folder.
  fs::create_directory_symlink(outside / "objects", repo / ".git" / "objects");
  EXPECT_EQ(check_plain_git_repository(repo, {root.string()}, listing).error(),
            "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (objects: " +
                fs::canonical(outside / "objects").string() + ")");
}

// The cases run one after another on the same repository, so each one is undone before the next.
// Otherwise an earlier refusal could stand in for the one being tested.
TEST_F(GitPlainConfig, EveryGitFolderOfTheRepositoryIsChecked) {
  fs::create_directories(repo / ".git" / "objects");
  test::write_text(repo / ".git" / "HEAD", "ref: refs/heads/main\n");
  test::write_text(repo / ".git" / "config", "[core]\n\tbare = false\n");
  const ChildCommand listing{"/usr/bin/git", {}, repo, build_git_listing_env(root)};
  // Gives the refusal's text, or "ok" when the whole repository passes.
  auto refusal = [&] {
    Result<std::string> checked = check_plain_git_repository(repo, {root.string()}, listing);
    return checked ? std::string("ok") : checked.error();
  };
  const fs::path modules = repo / ".git" / "modules";
  const std::string filter = "[filter \"ev\"]\n\tsmudge = touch marker\n";
  // Submodules not checked out: at the top, under a name with a "/", inside another.
  for (const fs::path& folder : {modules / "sub", modules / "libs" / "a", modules / "outer" / "modules" / "inner"}) {
    SCOPED_TRACE(folder.string());
    test::write_text(folder / "HEAD", "ref: refs/heads/main\n");
    test::write_text(folder / "config", filter);
    EXPECT_EQ(refusal(), not_permitted("filter.ev.smudge"));
    // Replaces the filter with a configuration that passes, so that the next folder's refusal can
    // come only from that folder. For modules/sub the three steps up lead to root/repo, which puts
    // the work tree at root/repo/sub.
    test::write_text(folder / "config", "[core]\n\tworktree = ../../../sub\n");
  }
  // The submodule's config passes by now, so this refusal shows that config.worktree is read
  // beside it.
  test::write_text(modules / "sub" / "config.worktree", "[core]\n\thooksPath = hooks\n");
  EXPECT_EQ(refusal(), not_permitted("core.hooksPath"));
  fs::remove(modules / "sub" / "config.worktree");
  // A submodule's git folder borrowing objects from a store outside the roots.
  test::write_text(modules / "sub" / "objects" / "info" / "alternates", (outside / "objects").string() + "\n");
  // The store has to exist before the comparison, as fs::canonical fails on a missing path.
  fs::create_directories(outside / "objects");
  EXPECT_EQ(refusal(), "SECURITY_BLOCKED: Git repository metadata is outside Allowed Roots (alternates: " +
                           fs::canonical(outside / "objects").string() + ")");
  fs::remove_all(modules / "sub" / "objects");
  // No worktree is registered beyond this single file; its presence under "worktrees" is enough
  // for it to be checked.
  test::write_text(repo / ".git" / "worktrees" / "other" / "config.worktree", "[core]\n\tfsmonitor = x\n");
  EXPECT_EQ(refusal(), not_permitted("core.fsmonitor"));
  fs::remove_all(repo / ".git" / "worktrees");

  // A checked-out submodule whose ".git" file names a git folder outside its
  // superproject's: another repository inside the roots.
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  // Placed inside the allowed root on purpose: the refusal must come from lying outside the
  // superproject's git folder, not from leaving the roots.
  const fs::path elsewhere = temp.make_dir("root/elsewhere");
  fs::create_directories(elsewhere / "objects");
  test::write_text(elsewhere / "HEAD", "ref: refs/heads/main\n");
  test::write_text(repo / "lib" / ".git", "gitdir: " + elsewhere.string() + "\n");
  // Mode 160000 marks an index entry as a submodule, which makes "lib" one without a commit or a
  // clone; the id only needs the right form. The two variables keep the user's and the system's
  // git configuration out of the setup.
  ASSERT_EQ(std::system(("cd '" + repo.string() + "' && export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 && "
                         "git init -q . && git update-index --add "
                         "--cacheinfo 160000,0123456789012345678901234567890123456789,lib")
                            .c_str()),
            0);
  EXPECT_EQ(refusal(), "SECURITY_BLOCKED: Git submodule metadata is outside the repository's git folder (gitdir: " +
                           fs::canonical(elsewhere).string() + ")");
}

}  // namespace
}  // namespace tessarune
