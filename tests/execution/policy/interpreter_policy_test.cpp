// The argument policy: inline code for interpreters in all its spellings,
// directory and file flags, path-like arguments, sensitive places, and the
// escapes that a check on the text alone would let through.

#include "execution/policy/interpreter_policy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Puts a program and its arguments through check_interpreter_policy and compares the full verdict
// text, so that the reason for a refusal is tested along with the refusal. A fixture lays out one
// allowed root with a working folder in it, and an outside folder and a home beside it. Tests
// shape the disk, the roots or the environment first and then call judge, because the verdict
// depends on the state at that moment. Small helpers compose the expected refusals; this constant
// is the one shared by all the inline-code rows.
const std::string kInline =
    "INLINE_SCRIPT_BLOCKED: Inline code execution flags (-c / -e / --eval) are forbidden. Execute an allowed script "
    "file instead.";

// A new fixture is built for each test, so links and roots added by one test do not reach the
// next. Members are initialised in the order they are declared: temp must stay first, since the
// folders below are made through it, and home must come before env.
class InterpreterPolicy : public ::testing::Test {
 protected:
  testing::TempFolder temp;
  fs::path work = temp.make_dir("work");
  fs::path cwd = temp.make_dir("work/proj");
  fs::path outside = temp.make_dir("outside");
  fs::path home = temp.make_dir("home");
  // Expectations for "~" need a known home: "of=~/y" must resolve to y in this folder, whatever
  // account runs the tests.
  test::ScopedEnv env{{"HOME", home.string()}};
  // Only work is a root. The folders outside and home are its siblings, so a path into either is
  // refused unless a test adds it here.
  std::vector<std::string> roots = {work.string()};

  // Reads cwd and roots from the fixture at the time of the call, so a test must change them
  // before judging. Without a resolved path the program is judged by the name given.
  std::string judge(std::string_view program, const Args& args,
                    const std::optional<fs::path>& resolved = std::nullopt) {
    Result<void> verdict = check_interpreter_policy(program, args, cwd, roots, resolved);
    // Success carries no text of its own, so a fixed word stands for it and one string can express
    // either outcome in the tables.
    return verdict ? "ok" : verdict.error();
  }
  // The argument is quoted as the policy shows it, with a flag and its separate value joined by a
  // blank, as in "--config /some/c". The resolved path is the place reached after links and ".."
  // are followed.
  std::string outside_text(const std::string& argument, const fs::path& resolved) {
    return "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '" + argument + "' resolves to '" + resolved.string() +
           "' which is outside configured Allowed Roots";
  }
  // Unlike the outside refusal, this one names only the argument and not the place it resolves to.
  static std::string sensitive(const std::string& argument) {
    return "SECURITY_BLOCKED: Argument '" + argument + "' references a sensitive system file or directory";
  }
};

TEST_F(InterpreterPolicy, NoRoots) {
  // Without a root nothing can lie inside one, so even a program with no arguments is refused.
  roots.clear();
  EXPECT_EQ(judge("ls", {}), "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured");
}

TEST_F(InterpreterPolicy, InlineCodeInEverySpelling) {
  struct Case {
    std::string program;
    Args args;
    // False expects a full "ok", so a row also fails when some other rule refuses it. The script
    // names need not exist, because a missing file below the working folder is accepted.
    bool refused;
  };
  const std::vector<Case> cases = {
      {"python3", {"-c", "print(1)"}, true},
      {"python", {"-cprint(1)"}, true},
      {"python3", {"-Ic", "print(1)"}, true},
      {"python3", {"-Wc", "x.py"}, false},  // -W takes "c" as its value
      {"python3", {"-m", "pytest"}, false},
      {"python3", {"-mc"}, false},
      {"python3", {"x.py", "-c"}, true},  // anywhere in the list
      {"python.exe", {"-c", "1"}, true},
      {"python3.12", {"-c", "1"}, true},
      {"python3.9", {"-c", "1"}, true},
      {"node", {"--eval", "1"}, true},
      {"node", {"--eval=1"}, true},
      {"node", {"-p", "1"}, true},
      {"node", {"-pe", "1"}, true},
      {"node", {"--print=1"}, true},
      {"node", {"--import=data:text/javascript,console.log(1)"}, true},
      {"node", {"--import", "data:text/javascript,1"}, true},
      {"nodejs", {"-e", "1"}, true},
      {"node", {"app.js"}, false},
      {"node", {"-r", "./setup.js", "app.js"}, false},
      {"ruby", {"-e=puts 1"}, true},
      {"ruby", {"-ne", "print"}, true},
      {"ruby3.1", {"-e", "1"}, true},
      {"ruby", {"-Ilib", "x.rb"}, false},
      {"perl", {"-lne", "print"}, true},
      {"perl", {"-E", "say 1"}, true},
      {"perl5.36.0", {"-e", "1"}, true},
      {"perl", {"-Mstrict", "-MData::Dumper=Dumper", "x.pl"}, false},
      {"perl", {"-MFoo;system(1)", "x.pl"}, true},
      {"perl", {"-wMFoo;system(1)", "x.pl"}, true},
      {"php", {"-r", "echo 1;"}, true},
      {"php8.2", {"-recho 1;"}, true},
      {"php", {"-d", "display_errors=1", "x.php"}, false},
      {"deno", {"eval", "1"}, true},
      {"deno", {"run", "x.ts"}, false},
      {"bun", {"--print", "1"}, true},
      {"bun", {"run", "x.ts"}, false},
      // Standard modules that run code from their command line, and perl's -d: with code.
      {"python3", {"-m", "timeit", "-n1", "pass"}, true},
      {"python3", {"-mtimeit", "pass"}, true},
      {"python3", {"-I", "-Wignore", "-m", "code"}, true},
      {"python3", {"-m", "pdb", "-c", "continue", "x.py"}, true},
      {"python3", {"-m", "pdb", "--comm=continue", "x.py"}, true},
      {"python3", {"-m", "cProfile", "-o", "out.prof", "-m", "timeit", "pass"}, true},
      {"python3", {"-m", "trace", "--count", "--module", "timeit", "pass"}, true},
      {"python3", {"-m", "pdb", "x.py", "--count"}, false},  // the script's own argument
      {"python3", {"-m", "cProfile", "x.py"}, false},
      {"python3", {"-m", "json.tool", "x.json"}, false},
      {"python3", {"x.py", "-m", "timeit"}, false},  // after the script: its arguments
      {"python3", {"-W", "-m", "timeit"}, false},   // -W takes "-m" as its value
      {"perl", {"-d:Peek;system(1);", "x.pl"}, true},
      {"perl", {"-dt:Foo=bar;system(1)", "x.pl"}, true},
      {"perl", {"-d:NYTProf", "x.pl"}, false},
      {"perl", {"-dw", "x.pl"}, false},
      {"perl", {"-dwe", "1"}, true},
      {"lua", {"-e", "os.exit()"}, true},
      {"lua5.4", {"-eos.exit()"}, true},
      {"luajit", {"-e", "1"}, true},
      {"lua", {"-l", "mod", "x.lua"}, false},
      {"lua", {"-lem", "x.lua"}, false},  // -l takes the rest as a module's name
      {"lua", {"x.lua", "-e"}, true},    // refused wherever it stands, as for every interpreter
      {"tclsh", {"-c", "exec id"}, true},
      {"tclsh8.6", {"-e", "exec id"}, true},
      {"wish", {"--eval", "exec id"}, true},
      {"tclsh", {"-encoding", "utf-8", "x.tcl"}, false},
      {"cat", {"-e", "notes.txt"}, false},  // no interpreter
      {"git", {"--eval"}, false},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    EXPECT_EQ(judge(c.program, c.args), c.refused ? kInline : "ok") << shown;
  }
  // A program judged by the file it resolves to.
  EXPECT_EQ(judge("/work/tools/run", {"-c", "1"}, fs::path("/usr/bin/python3.11")), kInline);
}

TEST_F(InterpreterPolicy, DirectoryFlags) {
  // The folder has to exist: a directory flag that names a missing folder is refused even inside
  // the root, unlike a file flag.
  temp.make_dir("work/proj/sub");
  EXPECT_EQ(judge("make", {"-C", "sub"}), "ok");
  // A separate value is shown after a blank, while the "=" form in the next check is shown as it
  // was written.
  EXPECT_EQ(judge("make", {"-C", outside.string()}),
            "PATH_OUTSIDE_ALLOWED_ROOT: Flag '-C " + outside.string() + "' points outside Allowed Roots");
  EXPECT_EQ(judge("make", {"-C=" + outside.string()}),
            "PATH_OUTSIDE_ALLOWED_ROOT: Flag '-C=" + outside.string() + "' points outside Allowed Roots");
  EXPECT_EQ(judge("make", {"-C"}), "PATH_OUTSIDE_ALLOWED_ROOT: Flag '-C' requires a directory path");
  EXPECT_EQ(judge("git", {"--work-tree=missing"}),
            "PATH_OUTSIDE_ALLOWED_ROOT: Directory 'missing' does not exist or cannot be resolved");
  // For rev-parse this flag is a query that prints the git folder and takes no value. After status
  // the same bare flag lacks its value and is refused.
  EXPECT_EQ(judge("git", {"rev-parse", "--git-dir"}), "ok");
  EXPECT_EQ(judge("git", {"status", "--git-dir"}), "PATH_OUTSIDE_ALLOWED_ROOT: Flag '--git-dir' requires a directory path");
  // No .ssh folder was made in this home, yet the verdict is the sensitive one and not "does not
  // exist": the sensitive check decides first.
  EXPECT_EQ(judge("make", {"-C", "~/.ssh"}), sensitive("-C ~/.ssh"));
  // Counted from work/proj, two steps up reach the folder that holds both work and outside.
  EXPECT_EQ(judge("make", {"-C", "../../outside"}),
            "PATH_OUTSIDE_ALLOWED_ROOT: Flag '-C ../../outside' points outside Allowed Roots");
  // A folder to work in that holds the product's own folders.
  test::ScopedEnv product{{"XDG_CONFIG_HOME", (work / ".config").string()}};
  temp.make_dir("work/.config/tessarune");
  // From work/proj, ".." is work, which is itself the allowed root. It is refused only because it
  // now holds .config/tessarune; sub, which does not hold it, still passes below.
  EXPECT_EQ(judge("tar", {"-xf", "a.tar", "-C", ".."}), sensitive("-C .."));
  EXPECT_EQ(judge("tar", {"-xf", "a.tar", "-C=" + work.string()}), sensitive("-C=" + work.string()));
  EXPECT_EQ(judge("make", {"-C", "sub"}), "ok");
}

TEST_F(InterpreterPolicy, FileFlags) {
  temp.make_file("work/proj/Makefile.alt");
  EXPECT_EQ(judge("tool", {"--file", "Makefile.alt"}), "ok");
  // The wording differs from that for a directory flag, which asks for "a directory path".
  EXPECT_EQ(judge("tool", {"--file"}), "PATH_OUTSIDE_ALLOWED_ROOT: Flag '--file' requires a path value");
  // The file c does not exist, so the path is resolved through its existing parent and still
  // reported in full.
  EXPECT_EQ(judge("tool", {"--config", outside.string() + "/c"}),
            outside_text("--config " + outside.string() + "/c", outside / "c"));
  EXPECT_EQ(judge("tool", {"--config=" + outside.string() + "/c"}),
            outside_text("--config=" + outside.string() + "/c", outside / "c"));
  EXPECT_EQ(judge("tool", {"-f=" + outside.string()}), outside_text("-f=" + outside.string(), outside));
  // The notes folder is missing as well. Output yet to be created is accepted as long as its place
  // lies inside the root.
  EXPECT_EQ(judge("tool", {"--body-file", "notes/new.md"}), "ok") << "a file that does not exist yet";
}

TEST_F(InterpreterPolicy, PositionalArguments) {
  temp.make_file("work/proj/script.py");
  EXPECT_EQ(judge("python3", {"script.py"}), "ok");
  EXPECT_EQ(judge("python3", {"./script.py"}), "ok");
  EXPECT_EQ(judge("cat", {"../../outside/x"}), outside_text("../../outside/x", outside / "x"));
  EXPECT_EQ(judge("cat", {(outside / "x").string()}), outside_text((outside / "x").string(), outside / "x"));
  // Judged on the text alone, since no such file exists: ".env" counts in the middle of a name,
  // and in the next check in capitals.
  EXPECT_EQ(judge("cat", {"prod.env.bak"}), sensitive("prod.env.bak"));
  EXPECT_EQ(judge("cat", {"src/.ENV"}), sensitive("src/.ENV"));
  // This path also lies outside the root, but the sensitive refusal takes precedence over the
  // outside one.
  EXPECT_EQ(judge("cat", {"/etc/hosts"}), sensitive("/etc/hosts"));
  // Slashes do not make a path by themselves. A web URL and the user@host:path form of a git
  // remote name no local file.
  EXPECT_EQ(judge("curl", {"https://example.com/a/b"}), "ok");
  EXPECT_EQ(judge("git", {"clone", "git@github.com:owner/repo.git"}), "ok");
  // The ".." here is part of a revision range and not a step to the parent folder.
  EXPECT_EQ(judge("git", {"log", "origin/main..HEAD"}), "ok");
  EXPECT_EQ(judge("git", {"status"}), "ok");
  EXPECT_EQ(judge("cat", {"owner/repo"}), "ok") << "a missing path below the working directory";
  EXPECT_EQ(judge("gh", {"repo", "view", "../../../../x/y"}), "ok") << "gh names repositories";
  // Only gh's plain operands escape the path check. A flag that names a file is still held to the
  // root, and a sensitive name is still refused.
  EXPECT_EQ(judge("gh", {"pr", "view", "--body-file=" + outside.string()}),
            outside_text("--body-file=" + outside.string(), outside));
  EXPECT_EQ(judge("gh", {"pr", "view", ".env"}), sensitive(".env"));
  // A file URI is turned into a local path when its host is empty or localhost. With another host,
  // as in the next check, there is no local path to judge, so it is refused.
  EXPECT_EQ(judge("cat", {"file://localhost" + outside.string() + "/x"}),
            outside_text("file://localhost" + outside.string() + "/x", outside / "x"));
  EXPECT_EQ(judge("cat", {"file://server/share/x"}),
            "PATH_OUTSIDE_ALLOWED_ROOT: File URI 'file://server/share/x' cannot be resolved to a local path");
  EXPECT_EQ(judge("cat", {"file://" + (cwd / "script.py").string()}), "ok");
  // The check reads no process-wide current folder: relative texts start at cwd.
  EXPECT_EQ(judge("cat", {"script.py"}), "ok");
}

// Escapes that the texts alone would let through.
TEST_F(InterpreterPolicy, AdversarialArguments) {
  // This file must exist for the link named passwd to have a target; "absent" is left out so that
  // dangling has none.
  temp.make_file("outside/x");
  fs::create_directory_symlink(outside, cwd / "planted");
  // A name that starts with dashes can be an operand only after "--", where the policy must stop
  // reading it as a flag.
  fs::create_directory_symlink(outside, cwd / "--planted");
  // A program that writes to a dangling link creates its target, here in outside. The link must
  // therefore not pass as a file that does not exist yet.
  fs::create_symlink(outside / "absent", cwd / "dangling");
  // The operand "passwd" has no slash and no dots, so only a look at the disk shows that it leads
  // outside.
  fs::create_symlink(outside / "x", cwd / "passwd");
  // With this folder in place, "x.y:/deep/secret" looks like a remote address but opens a real
  // local path.
  fs::create_directory(cwd / "x.y:");
  fs::create_directory_symlink(outside, cwd / "x.y:" / "deep");
  struct Case {
    std::string program;
    Args args;
    std::string error;
  };
  // Two rows climb to the same file: "new" is missing, so the ".." after it cannot be safely
  // resolved, while "x.y:" exists and its path resolves to outside/x. The NUL row gives its
  // length, 2 + 1 + 11 = 14, because the text would otherwise end after "ok".
  const std::vector<Case> cases = {
      {"cat", {"planted/x"}, outside_text("planted/x", outside / "x")},
      {"touch", {"dangling"}, "PATH_OUTSIDE_ALLOWED_ROOT: Path argument 'dangling' cannot be safely resolved"},
      {"cat", {"passwd"}, outside_text("passwd", outside / "x")},
      {"cat", {"new/../../../outside/x"},
       "PATH_OUTSIDE_ALLOWED_ROOT: Path argument 'new/../../../outside/x' cannot be safely resolved"},
      {"cp", {"a", "--target-directory=" + outside.string()},
       outside_text("--target-directory=" + outside.string(), outside)},
      {"cc", {"-o" + outside.string() + "/bin"}, outside_text("-o" + outside.string() + "/bin", outside / "bin")},
      {"cc", {"-o../../outside/bin"}, outside_text("-o../../outside/bin", outside / "bin")},
      {"tool", {"--key=~/.ssh/id_rsa"}, sensitive("--key=~/.ssh/id_rsa")},
      {"cat", {"x.y:/deep/secret"}, outside_text("x.y:/deep/secret", outside / "secret")},
      {"cat", {"x.y:/../../../outside/x"}, outside_text("x.y:/../../../outside/x", outside / "x")},
      {"cat", {std::string("ok\0/etc/passwd", 14)}, "SECURITY_BLOCKED: An argument holds a NUL character"},
      {"cat", {"--", "--planted/x"}, outside_text("--planted/x", outside / "x")},
      {"cat", {"--", "--new/../../../outside/x"},
       "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '--new/../../../outside/x' cannot be safely resolved"},
      // The value of a key=value operand is a path when it reads as one.
      {"dd", {"if=" + outside.string() + "/x", "of=copy"},
       outside_text("if=" + outside.string() + "/x", outside / "x")},
      {"dd", {"if=copy", "of=~/y"}, outside_text("of=~/y", home / "y")},
      {"tool", {"key=~/.ssh/id_rsa"}, sensitive("key=~/.ssh/id_rsa")},
      {"tool", {"out=~"}, outside_text("out=~", home)},
  };
  for (const Case& c : cases) {
    std::string shown = c.program;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    EXPECT_EQ(judge(c.program, c.args), c.error) << shown;
  }
  EXPECT_EQ(judge("rm", {"-rf", "build"}), "ok") << "a short flag cluster names no file";
  EXPECT_EQ(judge("dd", {"if=in.bin", "of=out.bin", "bs=1M"}), "ok") << "key=value inside the working folder";
  // The value of CFLAGS reads as a flag and that of PREFIX as a path below the working folder;
  // neither is refused.
  EXPECT_EQ(judge("make", {"CFLAGS=-O2", "PREFIX=sub/dir"}), "ok");
}

// With the configuration home moved into work, the root check alone would accept these paths, so
// the refusals must come from the sensitive check. GH_CONFIG_DIR is unset because it would
// otherwise take precedence in placing gh's folder.
TEST_F(InterpreterPolicy, TheProductsOwnFoldersAreNeverReached) {
  // The configuration folder inside an Allowed Root.
  test::ScopedEnv config{{"XDG_CONFIG_HOME", (work / ".config").string()}, {"GH_CONFIG_DIR", std::nullopt}};
  temp.make_file("work/.config/tessarune/config.json");
  EXPECT_EQ(judge("cat", {"../.config/tessarune/config.json"}), sensitive("../.config/tessarune/config.json"));
  EXPECT_EQ(judge("tee", {(work / ".config/gh/hosts.yml").string()}),
            sensitive((work / ".config/gh/hosts.yml").string()))
      << "also where nothing exists yet";
  EXPECT_EQ(judge("sqlite3", {"--config=../.config/tessarune/harness.db"}),
            sensitive("--config=../.config/tessarune/harness.db"));
  // Only the named folders are closed; another program's folder beside them stays open.
  EXPECT_EQ(judge("cat", {"../.config/other/settings.ini"}), "ok");
}

TEST_F(InterpreterPolicy, HomeTextsAreCheckedAsBothPlaces) {
  EXPECT_EQ(judge("cat", {"~/notes.txt"}), outside_text("~/notes.txt", home / "notes.txt"));
  // The home folder inside the roots: "~/x" names it, but a program started without
  // a shell opens the folder "~" of its working directory, here a planted link.
  roots.push_back(home.string());
  // Both readings pass now: the home is a root, and no "~" exists yet in the working folder. This
  // has to run before the link below is made.
  EXPECT_EQ(judge("cat", {"~/notes.txt"}), "ok");
  fs::create_directory_symlink(outside, cwd / "~");
  // The home reading is still inside a root, so the refusal and the path it reports come from the
  // second reading, through the link.
  EXPECT_EQ(judge("cat", {"~/notes.txt"}), outside_text("~/notes.txt", outside / "notes.txt"));
}

// git's options and operands that name a file to write: inside the roots, never in
// a git folder (a ".git" folder, or one holding git's metadata: a bare repository,
// a submodule's or a worktree's git folder).
TEST_F(InterpreterPolicy, GitsWriteTargetsLieInsideTheRootsAndOutsideEveryGitFolder) {
  // No HEAD, objects or refs are put here: the name ".git" is enough to mark the folder.
  fs::create_directories(cwd / ".git" / "rebase-merge");
  // Together with the HEAD file below, these two folders give bare.git the contents of a
  // repository.
  for (const char* folder : {"objects", "refs"}) fs::create_directories(work / "bare.git" / folder);
  std::ofstream(work / "bare.git" / "HEAD") << "ref: refs/heads/main\n";
  auto in_git = [&](const std::string& shown, const fs::path& path) {
    return "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '" + shown + "' resolves to '" + path.string() +
           "' which is inside a git folder";
  };
  // Verdicts report resolved paths, so the expected ones start from the canonical folder. Only cwd
  // is passed to canonical, which fails on a missing path, and this config file is never created.
  const fs::path config = fs::canonical(cwd) / ".git" / "config";
  const fs::path todo = fs::canonical(cwd) / ".git" / "rebase-merge" / "git-rebase-todo";
  struct Case {
    Args args;
    std::string verdict;
  };
  // The write target must be found past other options. In "-ko.git/p" the k takes no value and o
  // takes the rest; in "worktree add -b new .git/wt" the word "new" belongs to -b; for clone the
  // target is the second operand, after "-o up". Abbreviated long options count too, as "--out"
  // for archive. A bundle written to "-" goes to standard output and names no file.
  const std::vector<Case> cases = {
      {{"log", "-1", "--output=notes.txt"}, "ok"},
      {{"log", "-1", "--output=.git/config"}, in_git("--output=.git/config", config)},
      {{"diff", "--output", ".git/rebase-merge/git-rebase-todo"},
       in_git("--output .git/rebase-merge/git-rebase-todo", todo)},
      {{"show", "--output=" + (outside / "x").string()}, outside_text("--output=" + (outside / "x").string(), outside / "x")},
      {{"format-patch", "-o", ".git"}, in_git("-o .git", config.parent_path())},
      {{"format-patch", "-ko.git/p"}, in_git("-ko.git/p", config.parent_path() / "p")},
      {{"format-patch", "-v2", "-o", "patches"}, "ok"},
      {{"format-patch", "--output-dir=.git/p"}, in_git("--output-dir=.git/p", config.parent_path() / "p")},
      {{"archive", "-o", "../bare.git/hooks/x", "HEAD"},
       in_git("-o ../bare.git/hooks/x", fs::canonical(work) / "bare.git" / "hooks" / "x")},
      {{"archive", "--out=.git/a.tar", "HEAD"}, in_git("--out=.git/a.tar", config.parent_path() / "a.tar")},
      {{"bundle", "create", ".git/b", "--all"}, in_git(".git/b", config.parent_path() / "b")},
      {{"bundle", "create", "-", "--all"}, "ok"},
      {{"fast-export", "--export-marks=.git/m", "--all"}, in_git("--export-marks=.git/m", config.parent_path() / "m")},
      {{"fast-export", "--import-marks", ".git/m"}, in_git("--import-marks .git/m", config.parent_path() / "m")},
      {{"bugreport", "-o", ".git"}, in_git("-o .git", config.parent_path())},
      {{"diagnose", "--output-directory=.git/d"}, in_git("--output-directory=.git/d", config.parent_path() / "d")},
      {{"checkout-index", "-a", "--prefix=.git/rebase-merge/"},
       in_git("--prefix=.git/rebase-merge/", config.parent_path() / "rebase-merge")},
      {{"read-tree", "--index-output=.git/x", "HEAD"}, in_git("--index-output=.git/x", config.parent_path() / "x")},
      {{"worktree", "add", "-b", "new", ".git/wt", "main"}, in_git(".git/wt", config.parent_path() / "wt")},
      {{"worktree", "add", "../wt", "main"}, "ok"},
      {{"clone", "../bare.git", "copy"}, "ok"},
      {{"clone", "-o", "up", "../bare.git", ".git/copy"}, in_git(".git/copy", config.parent_path() / "copy")},
      {{"filter-branch", "-d", ".git/tmp", "HEAD"}, in_git("-d .git/tmp", config.parent_path() / "tmp")},
      {{"grep", "-o", ".git/x"}, "ok"},  // grep's -o writes nothing
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    EXPECT_EQ(judge("git", c.args), c.verdict) << shown;
  }
  // Only git's: a file named --output of another program is an operand.
  EXPECT_EQ(judge("ls", {"--output=.git/config"}), "ok");
}

// A compiler's response file is read only from inside the roots.
TEST_F(InterpreterPolicy, ACompilersResponseFileIsAPathArgument) {
  std::ofstream(outside / "flags.rsp") << "-O2\n";
  std::ofstream(cwd / "flags.rsp") << "-O2\n";
  const std::string far = (outside / "flags.rsp").string();
  // The refusal names the path without its leading "@", since that mark only tells the compiler to
  // read arguments from the file.
  EXPECT_EQ(judge("gcc", {"@" + far, "a.c"}), outside_text(far, outside / "flags.rsp"));
  EXPECT_EQ(judge("cc", {"@../../outside/flags.rsp", "a.c"}),
            outside_text("../../outside/flags.rsp", fs::canonical(outside) / "flags.rsp"));
  EXPECT_EQ(judge("gcc", {"@flags.rsp", "a.c"}), "ok");
}

}  // namespace
}  // namespace tessarune
