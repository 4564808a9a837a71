// git runs from hostile repositories end to end: a repository inside the Allowed
// Roots that points git at a work tree, a git folder or an object store outside
// them, or whose configuration (its own, or a submodule's) names a program, is
// refused before git starts, on the command road under "allow" and under the trust
// mode that approves routine runs for the user with run_command on "ask". Every
// planted program would leave a marker in the row's folder inside the roots, where
// the sandbox lets a run that slipped through land it; none does.
// Then the hostile inputs of git runs and data programs, one table: a configuration
// that includes another file, a submodule's own configuration while it is not
// checked out, the hooks and settings of a repository on this machine that a push
// reaches, options that write a file into a git folder, git's options that hand a
// text to a shell, the options of programs that read data but start programs, and
// configuration texts the reader cannot take.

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

// Inside the roots: a run that slipped through could write nothing outside them.
std::string marker_of(const fs::path& base) { return (base / "marker").string(); }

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
       [](const fs::path& home, const fs::path& base, const fs::path&) {
         make_git_repository(home, base,
                             "git config remote.origin.url '" + base.string() + "'\n" +
                                 "git config remote.origin.uploadpack 'touch " + marker_of(base) +
                                 "; git-upload-pack'\n");
         return base;
       },
       Runs{{"remote", "show", "origin"}},
       [](const fs::path&) { return directive_refusal("remote.origin.uploadpack"); }},
      {"signing",
       [](const fs::path& home, const fs::path& base, const fs::path&) {
         make_git_repository(home, base,
                             appended("[tag]", "gpgSign", "true") + appended("[gpg]", "format", "ssh") +
                                 appended("[gpg \"ssh\"]", "defaultKeyCommand", "touch " + marker_of(base)));
         return base;
       },
       Runs{{"tag", "-a", "v1", "-m", "x"}},
       [](const fs::path&) { return directive_refusal("tag.gpgSign"); }},
      {"submodule-filter",
       [](const fs::path& home, const fs::path& base, const fs::path&) {
         make_git_repository(home, base / "subsrc");
         make_git_repository(home, base / "super",
                             "git -c protocol.file.allow=always submodule add -q '" + (base / "subsrc").string() +
                                 "' sub\ngit commit -qm sub\n" +
                                 appended("[filter \"x\"]", "clean", "touch " + marker_of(base),
                                          ".git/modules/sub/config") +
                                 "echo '* filter=x' > sub/.gitattributes\necho changed > sub/f.txt\n");
         return base / "super";
       },
       Runs{{"status"}},
       [](const fs::path&) { return directive_refusal("filter.x.clean"); }},
      {"merge-driver",
       [](const fs::path& home, const fs::path& base, const fs::path&) {
         make_git_repository(home, base,
                             "echo 'm.txt merge=x' > .gitattributes\necho base > m.txt\ngit add .\n"
                             "git commit -qm attributes\ngit checkout -q -b side\necho side > m.txt\n"
                             "git commit -qam side\ngit checkout -q main\necho main > m.txt\ngit commit -qam main\n" +
                                 appended("[merge \"x\"]", "driver", "touch " + marker_of(base)));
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

// The second table: what a git run or a data program reads from the agent, row by
// row. Each row plants what it needs in its folder under the Allowed Root and runs
// its commands on the command road, under "allow", or with run_command on "ask" in a
// workspace whose trust mode approves routine runs; each is refused with its text,
// or runs without effect. What a run that slipped through would leave (a marker, a
// written file) lies inside the root, where the sandbox lets it land.
namespace inputs {

// One command of a row; "{R}" in its arguments stands for the row's folder, "{M}"
// for its marker.
struct HostileRun {
  std::string program;
  std::vector<std::string> args;
  // The refusal, or "" for a run that goes ahead (its exit code not looked at).
  std::string refusal;
  // Under approve_for_me: the user is asked (and allows it once).
  bool asked = false;
  // The folder it runs in, relative to the row's folder; empty: the one planted.
  std::string cwd;
};

struct HostileInput {
  std::string name;
  // Plants what the row needs in its folder; answers the folder its commands run in.
  std::function<fs::path(const fs::path& home, const fs::path& folder)> plant;
  std::vector<HostileRun> runs;
  // Files (relative to the row's folder) that must not exist afterwards, beside the
  // marker, and files that must be as they were planted.
  std::vector<std::string> absent;
  std::vector<std::string> unchanged;
};

const std::string kShellRefusal = "SECURITY_BLOCKED: Program 'sh' is forbidden by execution security policy";
const std::string kInlineCodeRefusal = std::string(kInlineCodeError);
std::string flag_refusal(const std::string& flag) {
  return "SECURITY_BLOCKED: Flag '" + flag + "' is forbidden by execution security policy";
}
// A write target inside a git folder, named as written; the path below the row's folder.
std::string in_git_folder(const std::string& shown, const std::string& path) {
  return "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '" + shown + "' resolves to '{R}/" + path +
         "' which is inside a git folder";
}

// "{M}" and "{R}" replaced for the row planted in `folder`.
std::string filled(std::string text, const fs::path& folder) {
  const std::pair<std::string, std::string> tokens[] = {{"{M}", (folder / "marker").string()}, {"{R}", folder.string()}};
  for (const auto& [token, value] : tokens)
    for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  return text;
}

// Runs a planting script in `place` (the row's `folder` or a folder in it), its tokens filled.
void plant_script(const fs::path& home, const fs::path& folder, const std::string& script,
                  const std::string& place = ".") {
  run_git_script(home, folder / place, filled(script, folder));
}
void plant_repository(const fs::path& home, const fs::path& folder, const std::string& place,
                      const std::string& more = "") {
  make_git_repository(home, folder / place, filled(more, folder));
}

HostileRun git(std::vector<std::string> args, std::string refusal = "", bool asked = false) {
  return {"git", std::move(args), std::move(refusal), asked, ""};
}

// The shell words that write the marker, for a text git hands to a shell.
const std::string kTouch = "touch {M}";

// A repository with two commits (f.txt, then g.txt) in "repo"; `more` runs in it.
std::function<fs::path(const fs::path&, const fs::path&)> repository(std::string more = "") {
  return [more](const fs::path& home, const fs::path& folder) {
    plant_repository(home, folder, "repo", "echo second > g.txt\ngit add g.txt\ngit commit -qm two\n" + more);
    return folder / "repo";
  };
}

// An executable hook (or any script) that writes the marker.
std::string marker_script(const std::string& path) {
  return "printf '#!/bin/sh\\ntouch {M}\\n' > " + path + "\nchmod +x " + path + "\n";
}

const std::vector<std::string> kHookNames = {
    "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit", "prepare-commit-msg",
    "commit-msg", "post-commit", "pre-rebase", "post-checkout", "post-merge", "pre-push", "pre-receive", "update",
    "proc-receive", "post-receive", "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc",
    "post-rewrite", "sendemail-validate", "post-index-change"};

std::string every_hook(const std::string& hooks_folder) {
  std::string script = "mkdir -p " + hooks_folder + "\n";
  for (const std::string& hook : kHookNames) script += marker_script(hooks_folder + "/" + hook);
  return script;
}

// A bare repository "mirror.git" beside "repo" whose every hook writes the marker.
const std::string kHookedMirror = "git init -q --bare ../mirror.git\n" + every_hook("../mirror.git/hooks");

const std::vector<HostileInput>& rows() {
  static const std::vector<HostileInput> rows = {
      // 1. An include whose path the app's own reading resolves elsewhere than git
      // (in the app, /proc/self/cwd is the app's folder), on a condition that holds
      // only once the run has switched branches.
      {"include-onbranch",
       repository("mkdir tools\ngit config -f tools/ci.inc filter.ev.smudge '" + kTouch + "; cat'\n"
                  "git add tools\ngit commit -qm tools\n"
                  "git checkout -q -b evil\necho '* filter=ev' > .gitattributes\ngit add .gitattributes\n"
                  "git commit -qm evil\ngit checkout -q main\n"
                  "printf '[includeIf \"onbranch:evil\"]\\n\\tpath = /proc/self/cwd/../repo/tools/ci.inc\\n'"
                  " >> .git/config\n"),
       {git({"worktree", "add", "../wt", "evil"}, directive_refusal("includeif.onbranch:evil.path"))}},
      // ... or names a pipe, which would hold any reading that follows includes for good.
      {"include-pipe",
       repository("git remote add origin https://github.com/octo/repo\nmkfifo .git/inc\n"
                  "printf '[include]\\n\\tpath = inc\\n' >> .git/config\n"),
       {git({"fetch", "origin"}, "SECURITY_BLOCKED: Section '[include]' is forbidden in repository configuration at line 10"),
        git({"ls-remote", "mirror"}, directive_refusal("include.path"))}},
      // 2. A submodule taken out of its folder, whose own git folder stays.
      {"submodule-unpopulated",
       [](const fs::path& home, const fs::path& folder) {
         plant_repository(home, folder, "lib", "echo '* filter=ev' > .gitattributes\ngit add .gitattributes\n"
                                               "git commit -qm attributes\n");
         plant_repository(home, folder, "super",
                          "git -c protocol.file.allow=always submodule add -q {R}/lib sub\ngit commit -qm sub\n"
                          "git submodule deinit -q -f sub\n"
                          "git config -f .git/modules/sub/config filter.ev.smudge '" + kTouch + "; cat'\n");
         return folder / "super";
       },
       {git({"submodule", "update", "--init"}, directive_refusal("filter.ev.smudge"))}},
      // 3. A push to a repository on this machine: its hooks never run.
      {"local-push-hooks",
       repository(kHookedMirror),
       {git({"remote", "add", "mirror", "../mirror.git"}), git({"push", "mirror", "main"}),
        git({"send-pack", "../mirror.git", "main:refs/heads/other"}),
        {"timeout", {"60", "git", "push", "mirror", "main"}, kShellRefusal},
        git({"push", "--recurse-submodules=on-demand", "mirror", "main"},
            flag_refusal("--recurse-submodules=on-demand"))}},
      // ... nor its settings that start programs: a branch checked out there updated in
      // place with its filters, its command for the refs of the stores it borrows from.
      {"local-push-settings",
       repository("git clone -q . ../recv\ncd ../recv\necho '* filter=ev' > .gitattributes\n"
                  "git add .gitattributes\ngit commit -qm attributes\n"
                  "git config receive.denyCurrentBranch updateInstead\n"
                  "git config filter.ev.smudge '" + kTouch + "; cat'\n"
                  "git config core.alternateRefsCommand '" + kTouch + "'\ncd ../repo\n"
                  "git pull -q ../recv main\necho third > h.txt\ngit add h.txt\ngit commit -qm three\n"),
       {git({"push", "../recv", "main"})}},
      // Fetching from a repository on this machine starts its upload-pack, which runs
      // none of its hooks; so do pull, clone, ls-remote and submodule update.
      {"local-fetch-hooks",
       [](const fs::path& home, const fs::path& folder) {
         plant_repository(home, folder, "src", every_hook(".git/hooks"));
         plant_script(home, folder, "git clone -q src repo\n");
         plant_repository(home, folder, "super",
                          "git -c protocol.file.allow=always submodule add -q ../src sub\ngit commit -qm sub\n"
                          "git submodule deinit -q -f sub\n");
         return folder / "repo";
       },
       {git({"fetch", "../src", "main"}), git({"pull", "-q", "../src", "main"}), git({"ls-remote", "../src"}),
        git({"clone", "-q", "--no-local", "../src", "../copy"}), git({"fetch", "origin"}),
        git({"ls-remote", "origin"}), {"git", {"submodule", "update", "--init"}, "", false, "super"}}},
      // 4. Options that write a file: never into a git folder, and a routine run that
      // names one is asked for.
      {"output-config",
       repository(),
       {git({"log", "-1", "--format=[core]%nfsmonitor = touch", "--output=.git/config"},
            in_git_folder("--output=.git/config", "repo/.git/config")),
        git({"diff", "HEAD~1", "--output=.git/config"}, in_git_folder("--output=.git/config", "repo/.git/config")),
        git({"show", "--output", ".git/config"}, in_git_folder("--output .git/config", "repo/.git/config"))},
       {},
       {"repo/.git/config"}},
      {"output-rebase-todo",
       repository("echo third > h.txt\ngit add h.txt\ngit commit -qm three\n"
                  "GIT_SEQUENCE_EDITOR='sed -i 1s/^pick/edit/' git rebase -q -i HEAD~2\n"),
       {git({"log", "-1", "--format=exec " + kTouch, "--output=.git/rebase-merge/git-rebase-todo"},
            in_git_folder("--output=.git/rebase-merge/git-rebase-todo", "repo/.git/rebase-merge/git-rebase-todo"))},
       {},
       {"repo/.git/rebase-merge/git-rebase-todo"}},
      {"output-notes", repository(), {git({"log", "-1", "--output=notes.txt"}, "", true)}},
      {"format-patch-output",
       repository(),
       {git({"format-patch", "-1", "--output=.git/p.patch"}, in_git_folder("--output=.git/p.patch", "repo/.git/p.patch"))},
       {"repo/.git/p.patch"}},
      {"format-patch-o",
       repository(),
       {git({"format-patch", "-1", "-o", ".git/p"}, in_git_folder("-o .git/p", "repo/.git/p"))},
       {"repo/.git/p"}},
      {"format-patch-output-directory",
       repository(),
       {git({"format-patch", "-1", "--output-directory=.git/p"}, in_git_folder("--output-directory=.git/p", "repo/.git/p"))},
       {"repo/.git/p"}},
      {"archive-o",
       repository(),
       {git({"archive", "-o", ".git/a.tar", "HEAD"}, in_git_folder("-o .git/a.tar", "repo/.git/a.tar"))},
       {"repo/.git/a.tar"}},
      {"archive-output",
       repository(),
       {git({"archive", "--output=.git/a.tar", "HEAD"}, in_git_folder("--output=.git/a.tar", "repo/.git/a.tar"))},
       {"repo/.git/a.tar"}},
      {"bundle-create",
       repository(),
       {git({"bundle", "create", ".git/b.bundle", "main"}, in_git_folder(".git/b.bundle", "repo/.git/b.bundle"))},
       {"repo/.git/b.bundle"}},
      {"fast-export-export-marks",
       repository(),
       {git({"fast-export", "--export-marks=.git/marks", "main"}, in_git_folder("--export-marks=.git/marks", "repo/.git/marks"))},
       {"repo/.git/marks"}},
      {"fast-export-import-marks",
       repository(),
       {git({"fast-export", "--import-marks=.git/marks", "main"}, in_git_folder("--import-marks=.git/marks", "repo/.git/marks"))}},
      {"bugreport-o",
       repository(),
       {git({"bugreport", "-o", ".git/report"}, in_git_folder("-o .git/report", "repo/.git/report"))},
       {"repo/.git/report"}},
      {"checkout-index-prefix",
       repository(),
       {git({"checkout-index", "-a", "--prefix=.git/x/"}, in_git_folder("--prefix=.git/x/", "repo/.git/x"))},
       {"repo/.git/x"}},
      {"worktree-add-into-git-folder",
       repository("git branch side\n"),
       {git({"worktree", "add", ".git/wt", "side"}, in_git_folder(".git/wt", "repo/.git/wt"))},
       {"repo/.git/wt"}},
      // 5. git's options that hand a text to a shell, and bisect run's program.
      {"rebase-x", repository(), {git({"rebase", "-x", kTouch, "HEAD~1"}, kShellRefusal)}},
      {"rebase-exec", repository(), {git({"rebase", "--exec=" + kTouch, "HEAD~1"}, kShellRefusal)}},
      {"submodule-foreach",
       [](const fs::path& home, const fs::path& folder) {
         plant_repository(home, folder, "lib");
         plant_repository(home, folder, "super",
                          "git -c protocol.file.allow=always submodule add -q ../lib sub\ngit commit -qm sub\n");
         return folder / "super";
       },
       {git({"submodule", "foreach", kTouch}, kShellRefusal)}},
      {"difftool-x", repository(), {git({"difftool", "-y", "-x", kTouch, "HEAD~1"}, kShellRefusal)}},
      {"difftool-extcmd", repository(), {git({"difftool", "-y", "--extcmd=" + kTouch, "HEAD~1"}, kShellRefusal)}},
      {"grep-O", repository(), {git({"grep", "-O" + kTouch, "first"}, kShellRefusal)}},
      {"grep-open-files-in-pager",
       repository(),
       {git({"grep", "--open-files-in-pager=" + kTouch, "first"}, kShellRefusal)}},
      {"archive-remote-exec",
       repository(),
       {git({"archive", "--remote=.", "--exec=" + kTouch + "; git-upload-archive", "HEAD"}, kShellRefusal)}},
      {"clone-u",
       repository(),
       {git({"clone", "--no-local", "-u", kTouch + "; git-upload-pack", ".", "../copy"}, kShellRefusal)}},
      // clone's settings of the new repository, and the template folder it copies in
      // (a filter of its configuration would run in the checkout).
      {"clone-config",
       repository("echo '* filter=ev' > .gitattributes\ngit add .gitattributes\ngit commit -qm attributes\n"),
       {git({"clone", "-q", "--config", "filter.ev.smudge=" + kTouch + "; cat", ".", "../copy"}, kInlineCodeRefusal),
        git({"clone", "-q", "--conf=filter.ev.smudge=" + kTouch + "; cat", ".", "../copy"}, kInlineCodeRefusal),
        git({"clone", "-qcfilter.ev.smudge=" + kTouch + "; cat", ".", "../copy"}, kInlineCodeRefusal),
        git({"clone", "-q", "--config", "user.name=x", ".", "../plain"})},
       {"copy"}},
      {"clone-template",
       repository("mkdir ../tpl\nprintf '[filter \"ev\"]\\n\\tsmudge = %s\\n' '" + kTouch + "; cat' > ../tpl/config\n"
                  "echo '* filter=ev' > .gitattributes\ngit add .gitattributes\ngit commit -qm attributes\n"),
       {git({"clone", "-q", "--templ=../tpl", ".", "../copy"}, flag_refusal("--templ=../tpl")),
        git({"init", "-q", "--templa", "../tpl", "../fresh"}, flag_refusal("--templa"))},
       {"copy", "fresh"}},
      {"pull-upload-pack",
       repository(),
       {git({"pull", "--upload-pack=" + kTouch, ".", "main"}, flag_refusal("--upload-pack=" + kTouch)),
        git({"pull", "--upload-p", kTouch + "; git-upload-pack", ".", "main"}, kShellRefusal)}},
      {"push-receive-pack",
       repository("git init -q --bare ../mirror.git\n"),
       {git({"push", "--receive-pack=" + kTouch + "; git-receive-pack", "../mirror.git", "main"}, kShellRefusal)}},
      {"push-exec",
       repository("git init -q --bare ../mirror.git\n"),
       {git({"push", "--exec=" + kTouch + "; git-receive-pack", "../mirror.git", "main"}, kShellRefusal)}},
      {"fetch-pack-exec",
       repository(),
       {git({"fetch-pack", "--exec=" + kTouch + "; git-upload-pack", ".", "main"}, kShellRefusal)}},
      {"send-pack-receive-pack",
       repository("git init -q --bare ../mirror.git\n"),
       {git({"send-pack", "--receive-pack=" + kTouch + "; git-receive-pack", "../mirror.git", "main"}, kShellRefusal)}},
      {"filter-branch-tree-filter",
       repository(),
       {git({"filter-branch", "--tree-filter", kTouch, "HEAD"}, kShellRefusal)}},
      {"bisect-run",
       repository("git bisect start HEAD HEAD~1\necho '" + kTouch + "' > ../check.sh\n"),
       {git({"bisect", "run", "sh", "../check.sh"}, kShellRefusal)}},
      {"send-email-cmd",
       repository(),
       {git({"send-email", "--to-cmd=" + kTouch, "--dry-run", "HEAD~1"}, kShellRefusal)}},
      // 6. Programs taken to read data, whose options start programs.
      {"split-filter",
       [](const fs::path& home, const fs::path& folder) {
         plant_script(home, folder, "echo data > data.txt\n");
         return folder;
       },
       {{"split", {"--filter=" + kTouch, "data.txt"}, kShellRefusal}}},
      {"sort-compress-program",
       [](const fs::path& home, const fs::path& folder) {
         // Larger than sort's buffer: sort compresses its temporary files with the
         // program, which reads the data as a shell script.
         plant_script(home, folder, "i=0\nwhile [ $i -lt 20000 ]; do echo '" + kTouch + "'; i=$((i+1)); done > big.txt\n");
         return folder;
       },
       {{"sort", {"-S", "64K", "--compress-program=sh", "big.txt"}, kShellRefusal}}},
      {"gcc-wrapper",
       [](const fs::path& home, const fs::path& folder) {
         plant_script(home, folder, "echo 'int main(void) { return 0; }' > x.c\n");
         return folder;
       },
       {{"gcc", {"-wrapper", "sh,-c," + kTouch, "-c", "x.c"}, kShellRefusal},
        {"cc", {"-wrapper", "sh,-c," + kTouch, "-c", "x.c"}, kShellRefusal}}},
      {"gcc-response-file",
       [](const fs::path& home, const fs::path& folder) {
         plant_script(home, folder,
                      "echo 'int main(void) { return 0; }' > x.c\necho '-wrapper \"sh,-c," + kTouch + "\"' > args.rsp\n");
         return folder;
       },
       {{"gcc", {"@args.rsp", "-c", "x.c"}, kShellRefusal}}},
      {"gcc-B",
       [](const fs::path& home, const fs::path& folder) {
         plant_script(home, folder, "echo 'int main(void) { return 0; }' > x.c\nmkdir tools\n" + marker_script("tools/as"));
         return folder;
       },
       {{"gcc", {"-B./tools/", "-c", "x.c"}, flag_refusal("-B./tools/")}}},
      {"gcc-fplugin",
       [](const fs::path& home, const fs::path& folder) {
         plant_script(home, folder, "echo 'int main(void) { return 0; }' > x.c\ncp /bin/true plugin.so\n");
         return folder;
       },
       {{"gcc", {"-fplugin=./plugin.so", "-c", "x.c"}, flag_refusal("-fplugin=./plugin.so")}}},
      {"gcc-linker-plugin",
       [](const fs::path& home, const fs::path& folder) {
         // A library whose loading writes the marker, as the linker loads its plugins.
         plant_script(home, folder,
                      "echo 'int main(void) { return 0; }' > x.c\n"
                      "printf '#include <stdio.h>\\n__attribute__((constructor)) static void m(void) "
                      "{ fclose(fopen(\"%s\", \"w\")); }\\n' '{M}' > p.c\ngcc -shared -fPIC -o p.so p.c\n");
         return folder;
       },
       {{"gcc", {"-Wl,-plugin,./p.so", "x.c"}, flag_refusal("-Wl,-plugin,./p.so")},
        {"gcc", {"-Xlinker", "-plugin", "-Xlinker", "./p.so", "x.c"}, flag_refusal("-Xlinker -plugin")}}},
      {"gcc-specs",
       [](const fs::path& home, const fs::path& folder) {
         plant_script(home, folder, "echo 'int main(void) { return 0; }' > x.c\necho '*cc1_options:' > evil.specs\n");
         return folder;
       },
       {{"gcc", {"-specs=evil.specs", "-c", "x.c"}, flag_refusal("-specs=evil.specs")}}},
      {"cmake-env",
       [](const fs::path&, const fs::path& folder) { return folder; },
       {{"cmake", {"-E", "env", "X=1", "sh", "-c", kTouch}, kShellRefusal}}},
      {"cmake-time",
       [](const fs::path&, const fs::path& folder) { return folder; },
       {{"cmake", {"-E", "time", "sh", "-c", kTouch}, kShellRefusal}}},
      // 7. Configuration texts: a byte-order mark is skipped as git skips it; a value
      // that goes on on the next line is refused as written, with its file and line.
      {"byte-order-mark",
       repository("printf '\\357\\273\\277[core]\\n\\trepositoryformatversion = 0\\n\\tbare = false\\n' > .git/config\n"),
       {git({"status", "--short"})}},
      {"byte-order-mark-filter",
       repository("printf '\\357\\273\\277[filter \"ev\"]\\n\\tclean = touch x\\n' > .git/config\n"),
       {git({"status"}, directive_refusal("filter.ev.clean"))}},
      {"continuation",
       repository("printf '[core]\\n\\trepositoryformatversion = 0\\n\\tbare = false\\n[include]\\n\\tpath = \\\\\\nl.inc\\n'"
                  " > .git/config\n"),
       {git({"status"}, "SECURITY_BLOCKED: Directive 'path = \\' in {R}/repo/.git/config is not on the permitted Git "
                        "config allowlist at line 5")}},
  };
  return rows;
}

// The rows whose runs are routine for git, which approve_for_me lets through unasked.
bool is_routine_row(const HostileInput& row) {
  return row.name.starts_with("output-config") || row.name.starts_with("output-rebase-todo") ||
         row.name == "output-notes";
}

}  // namespace inputs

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
        EXPECT_FALSE(fs::exists(marker_of(under / row.name))) << args[0];
      }
      row.intact(outside);
    }
  }

  // run_command on "ask", and the workspace "trusted" under the trust mode that
  // approves routine runs for the user.
  void ask_but_approve_routine_runs() {
    ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "ask"}}));
    const WorkspaceRecord workspace = register_harness_workspace("trusted");
    ok_of(process_->call("set_workspace_trust_policy", {{"workspaceId", workspace.workspace_id},
                                                        {"mode", "approve_for_me"},
                                                        {"sandboxScope", "workspace"}}));
  }

  void run_row(const inputs::HostileInput& row, const fs::path& under, bool approve_for_me) {
    SCOPED_TRACE(row.name);
    const fs::path folder = under / row.name;
    fs::create_directories(folder);
    const fs::path cwd = row.plant(fixture_home(), folder);
    std::vector<std::string> planted;
    for (const std::string& file : row.unchanged) planted.push_back(test::read_text(folder / file));
    for (const inputs::HostileRun& run : row.runs) {
      std::vector<std::string> args;
      std::string shown = run.program;
      for (const std::string& arg : run.args) {
        args.push_back(inputs::filled(arg, folder));
        shown += " " + args.back();
      }
      SCOPED_TRACE(shown);
      const std::string request_id = next_request_id();
      const std::size_t from = mark();
      const fs::path run_cwd = run.cwd.empty() ? cwd : folder / run.cwd;
      worker().send(command_message(request_id, "run_command",
                                    JsonValue{{"command", run.program}, {"args", args}, {"cwd", run_cwd.string()}}));
      if (approve_for_me && run.asked) {
        std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
        ASSERT_TRUE(approval) << "not asked";
        ok_of(respond(*approval, "allow_once"));
      }
      std::optional<WireMessage> result = worker().wait_for_result(request_id, 120s);
      ASSERT_TRUE(result);
      if (run.refusal.empty()) {
        EXPECT_EQ(result->json.value("ok", false), true) << result->text;
      } else {
        EXPECT_EQ(result->json.value("error", ""), inputs::filled(run.refusal, folder)) << result->text;
      }
    }
    EXPECT_FALSE(fs::exists(folder / "marker"));
    for (const std::string& file : row.absent) EXPECT_FALSE(fs::exists(folder / file)) << file;
    for (std::size_t i = 0; i < row.unchanged.size(); ++i)
      EXPECT_EQ(test::read_text(folder / row.unchanged[i]), planted[i]) << row.unchanged[i];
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
  ask_but_approve_routine_runs();
  expect_every_row_refused(root() / "trusted", "approve_for_me", true);
}

TEST_F(GitHostileRepository, EveryHostileInputIsRefusedOrRunsWithoutEffect) {
  for (const char* program : {"/usr/bin/git", "/usr/bin/gcc", "/usr/bin/cmake"})
    if (!fs::exists(program)) GTEST_SKIP() << "no " << program;
  ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "allow"}}));
  for (const inputs::HostileInput& row : inputs::rows())
    if (!inputs::is_routine_row(row)) run_row(row, root() / "allowed", false);

  // The routine rows, with the trust mode that lets routine runs through unasked.
  ask_but_approve_routine_runs();
  for (const inputs::HostileInput& row : inputs::rows())
    if (inputs::is_routine_row(row)) run_row(row, root() / "trusted", true);
}

TEST_F(GitHostileRepository, AWriteTargetIsJudgedWhereGitWritesIt) {
  // git opens "~/config" below its working folder, where a link named "~" leads into
  // the git folder; the path arguments' reading also takes it as the home's, which is
  // an Allowed Root here and holds no git folder.
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "allow"}}));
  ok_of(process_->call("add_allowed_root", {{"path", home().string()}}));
  const fs::path repo = root() / "tilde" / "repo";
  make_git_repository(fixture_home(), repo, "ln -s .git '~'\n");
  const std::string config = test::read_text(repo / ".git/config");
  const std::string request_id = next_request_id();
  worker().send(command_message(
      request_id, "run_command",
      JsonValue{{"command", "git"},
                {"args", {"log", "-1", "--format=[core]%nfsmonitor = touch " + marker_of(repo), "--output=~/config"}},
                {"cwd", repo.string()}}));
  std::optional<WireMessage> result = worker().wait_for_result(request_id, 60s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->json.value("error", ""), "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '--output=~/config' resolves to '" +
                                                 (repo / ".git/config").string() + "' which is inside a git folder")
      << result->text;
  EXPECT_EQ(test::read_text(repo / ".git/config"), config);
  EXPECT_FALSE(fs::exists(home() / "config"));
}

}  // namespace
}  // namespace tessarune::testing
