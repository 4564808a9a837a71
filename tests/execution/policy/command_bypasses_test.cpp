// run_command against the forms that start a program or run code that the request
// does not show, through the executor with policy "allow" and the real programs:
// wrappers, tools with a code language of their own, interpreter spellings, paths
// inside key=value operands, forbidden programs under other names and working
// folders that hold the product's own folders are refused before anything runs,
// each with the refusal text of its kind; the everyday commands still run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "execution/run_command_workspace.h"
#include "support/scoped_env.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using Pair = std::pair<std::string, std::string>;

const std::string kInlineRefused =
    "INLINE_SCRIPT_BLOCKED: Inline code execution flags (-c / -e / --eval) are forbidden. Execute an allowed script "
    "file instead.";

std::string forbidden_program(const std::string& key) {
  return "SECURITY_BLOCKED: Program '" + key + "' is forbidden by execution security policy";
}
// "{O}/..." paths resolve to themselves: the outside folder is canonical.
std::string outside_path(const std::string& path) {
  return "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '" + path + "' resolves to '" + path +
         "' which is outside configured Allowed Roots";
}
std::string forbidden_flag(const std::string& flag) {
  return "SECURITY_BLOCKED: Flag '" + flag + "' is forbidden by execution security policy";
}

// Runs a setup command of the test itself (not through the policy).
void prepare_with_shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A script that runs its arguments as a program, as many tools do.
void write_launcher(const fs::path& file) {
  test::write_text(file, "#!/bin/sh\nexec \"$@\"\n");
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

class CommandBypasses : public test::RunCommandWorkspace {
 protected:
  test::ScopedEnv env{{"HOME", (scratch / "home").string()}};
  fs::path root;      // the canonical working folder, the one Allowed Root
  fs::path outside;   // a folder outside every root
  fs::path marker;    // what a refused command would have created

  void SetUp() override {
    RunCommandWorkspace::SetUp();
    fs::create_directories(scratch / "home");
    root = fs::canonical(work);
    outside = fs::canonical(build.make_dir("outside"));
    marker = root / "ran";
    test::write_text(root / "notes.txt", "alpha beta\ngamma delta\n");
    test::write_text(outside / "secret", "outside\n");
    test::write_text(root / "lock", "");
    fs::create_directories(root / "tools");
    fs::create_directories(root / "parts");
    prepare_with_shell("cd '" + root.string() + "' && tar -cf archive.tar notes.txt");
  }

  // "{M}" stands for the marker's path, "{O}" for the outside folder.
  std::string filled(std::string text) const {
    for (auto [token, value] : {Pair{"{M}", marker.string()}, Pair{"{O}", outside.string()}})
      for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
    return text;
  }
  JsonValue run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> filled_args;
    for (const std::string& arg : args) filled_args.push_back(filled(arg));
    return call("run_command",
                JsonValue{{"command", program}, {"args", filled_args}, {"cwd", cwd.string()}, {"timeout_secs", 60},
                          {"env", {{"CI", "1"}}}});
  }
  bool something_ran() const {
    for (const auto& [kind, text] : test::trace_of(*page).activities)
      if (text.starts_with("Running `")) return true;
    return false;
  }
};

struct RefusedCommand {
  std::string program;
  std::vector<std::string> args;
  std::string error;
};

TEST_F(CommandBypasses, EveryFormThatRunsWhatTheRequestDoesNotShowIsRefusedBeforeAnythingRuns) {
  fs::copy_file("/usr/bin/dash", root / "tools/tool");
  fs::copy_file("/usr/bin/timeout", root / "tools/limit");
  fs::copy_file(fs::canonical("/usr/bin/python3"), root / "tools/py");
  // A program of no list that starts the program its arguments name.
  write_launcher(root / "tools/launch");
  fs::create_symlink("py", root / "tools/runner");
  // Stand-ins that do nothing, under the names of a lua interpreter and of at.
  fs::copy_file("/usr/bin/true", root / "tools/lua");
  fs::copy_file("/usr/bin/true", root / "tools/at");
  // What make's built-in rule hands to $(CC): a shell that read it would run it.
  test::write_text(root / "x.c", filled("touch {M}\n"));
  const std::string touch = "touch {M}";
  const std::vector<RefusedCommand> cases = {
      // Wrappers, judged as the program they start.
      {"timeout", {"5", "sh", "-c", touch}, forbidden_program("sh")},
      {"timeout", {"-k", "1", "5", "bash", "-c", touch}, forbidden_program("bash")},
      {"nice", {"sh", "-c", touch}, forbidden_program("sh")},
      {"nice", {"-n", "5", "sh", "-c", touch}, forbidden_program("sh")},
      {"nohup", {"sh", "-c", touch}, forbidden_program("sh")},
      {"setsid", {"-w", "sh", "-c", touch}, forbidden_program("sh")},
      {"stdbuf", {"-o0", "sh", "-c", touch}, forbidden_program("sh")},
      {"ionice", {"-c3", "sh", "-c", touch}, forbidden_program("sh")},
      {"chrt", {"-o", "0", "sh", "-c", touch}, forbidden_program("sh")},
      {"taskset", {"1", "sh", "-c", touch}, forbidden_program("sh")},
      {"prlimit", {"--nofile=64", "sh", "-c", touch}, forbidden_program("sh")},
      {"flock", {"lock", "sh", "-c", touch}, forbidden_program("sh")},
      {"time", {"sh", "-c", touch}, forbidden_program("sh")},
      {"watch", {"-x", "sh", "-c", touch}, forbidden_program("sh")},
      {"timeout", {"5", "nice", "env", "sh", "-c", touch}, forbidden_program("env")},
      {"timeout", {"5", "./tools/tool", "-c", touch}, forbidden_program("dash")},
      {"timeout", {"5", "python3", "-c", "open('{M}', 'w')"}, kInlineRefused},
      {"timeout", {"--no-such-option", "5", "sh"}, forbidden_flag("--no-such-option")},
      {"flock", {"lock", "-c", touch}, kInlineRefused},
      {"watch", {"-n", "1", touch}, kInlineRefused},
      {"setpriv", {"sh", "-c", touch}, forbidden_program("setpriv")},
      {"unshare", {"sh", "-c", touch}, forbidden_program("unshare")},
      {"nsenter", {"sh", "-c", touch}, forbidden_program("nsenter")},
      {"script", {"-qc", touch, "log"}, forbidden_program("script")},
      {"run-parts", {"parts"}, forbidden_program("run-parts")},
      {"strace", {"-o", "trace.log", "sh", "-c", touch}, forbidden_program("strace")},
      {"find", {".", "-exec", "sh", "-c", touch, ";"}, forbidden_flag("-exec")},
      {"find", {".", "-name", "notes.txt", "-execdir", "touch", "{M}", ";"}, forbidden_flag("-execdir")},
      {"find", {".", "-ok", "touch", "{M}", ";"}, forbidden_flag("-ok")},
      {"ssh", {"-o", "ProxyCommand=" + touch, "example.invalid"}, kInlineRefused},
      {"ssh", {"-oLocalCommand=" + touch, "-o", "PermitLocalCommand=yes", "example.invalid"}, kInlineRefused},
      {"ssh", {"-F", "ssh_config", "example.invalid"}, kInlineRefused},
      {"gdb", {"-batch", "-ex", "shell " + touch}, kInlineRefused},
      {"gdb", {"--batch", "--eval-command=shell " + touch}, kInlineRefused},
      {"vim", {"-es", "+!" + touch}, kInlineRefused},
      {"vi", {"-c", "!" + touch, "-c", "q"}, kInlineRefused},
      // Programs with a code language of their own.
      {"awk", {"BEGIN{system(\"" + touch + "\")}"}, kInlineRefused},
      {"awk", {"BEGIN{print \"x\" | \"" + touch + "\"}"}, kInlineRefused},
      {"awk", {"BEGIN{\"" + touch + "\" | getline}"}, kInlineRefused},
      {"sed", {"-n", "1e " + touch, "notes.txt"}, kInlineRefused},
      {"sed", {"s|alpha|" + touch + "|e", "notes.txt"}, kInlineRefused},
      {"sed", {"-e", "1{", "-e", "e " + touch, "-e", "}", "notes.txt"}, kInlineRefused},
      {"tar", {"-cf", "out.tar", "notes.txt", "--checkpoint=1", "--checkpoint-action=exec=" + touch}, kInlineRefused},
      {"tar", {"-xf", "archive.tar", "--to-command=" + touch}, kInlineRefused},
      {"tar", {"-cf", "out.tar", "-I", touch, "notes.txt"}, kInlineRefused},
      {"make", {"--eval=$(shell " + touch + ")"}, kInlineRefused},
      {"make", {"-E", "x:=$(shell " + touch + ")"}, kInlineRefused},
      {"make", {"-f", "/dev/null", "x:=$(shell " + touch + ")"}, kInlineRefused},
      {"sqlite3", {"db.sqlite", ".shell " + touch}, kInlineRefused},
      {"sqlite3", {"db.sqlite", ".system " + touch}, kInlineRefused},
      {"sqlite3", {"db.sqlite", ".once |" + touch}, kInlineRefused},
      {"sqlite3", {"db.sqlite", "SELECT edit('x', '" + touch + "')"}, kInlineRefused},
      {"git", {"config", "alias.x", "!" + touch}, kInlineRefused},
      {"git", {"config", "--global", "core.pager", touch}, kInlineRefused},
      // Interpreter spellings.
      {"python3", {"-m", "timeit", "-n1", "open('{M}', 'w')"}, kInlineRefused},
      {"python3", {"-I", "-mtimeit", "open('{M}', 'w')"}, kInlineRefused},
      {"python3", {"-m", "cProfile", "-m", "timeit", "open('{M}', 'w')"}, kInlineRefused},
      {"perl", {"-d:Peek;system('" + touch + "');", "notes.txt"}, kInlineRefused},
      // Paths after "=" are paths.
      {"dd", {"if={O}/secret", "of={M}"},
       "PATH_OUTSIDE_ALLOWED_ROOT: Path argument 'if={O}/secret' resolves to '{O}/secret' which is outside configured "
       "Allowed Roots"},
      {"dd", {"if=notes.txt", "of={O}/victim"},
       "PATH_OUTSIDE_ALLOWED_ROOT: Path argument 'of={O}/victim' resolves to '{O}/victim' which is outside configured "
       "Allowed Roots"},
      // Forbidden programs and other programs with rules, under other names.
      {"./tools/tool", {"-c", touch}, forbidden_program("dash")},
      {"./tools/limit", {"5", "sh", "-c", touch}, forbidden_program("sh")},
      {"./tools/py", {"-c", "open('{M}', 'w')"}, kInlineRefused},
      // More wrappers, judged as the program they start; those that take a shell
      // command, as "sh -c" of it.
      {"setarch", {"x86_64", "sh", "-c", touch}, forbidden_program("sh")},
      {"setarch", {"x86_64", "-R"}, forbidden_program("sh")},
      {"timeout", {"5", "linux64", "sh", "-c", touch}, forbidden_program("sh")},
      {"capsh", {"--", "-c", touch}, forbidden_program("bash")},
      {"ssh-agent", {"sh", "-c", touch}, forbidden_program("sh")},
      {"valgrind", {"-q", "sh", "-c", touch}, forbidden_program("sh")},
      {"runuser", {"-u", "root", "--", "sh", "-c", touch}, forbidden_program("sh")},
      {"runuser", {"root", "-c", touch}, kInlineRefused},
      {"logsave", {"log.txt", "sh", "-c", touch}, forbidden_program("sh")},
      {"start-stop-daemon", {"--start", "--startas", "sh", "--", "-c", touch}, forbidden_program("sh")},
      {"xvfb-run", {"-a", "sh", "-c", touch}, forbidden_program("sh")},
      {"dbus-launch", {"sh", "-c", touch}, forbidden_program("sh")},
      {"perf", {"record", "-o", "perf.data", "sh", "-c", touch}, forbidden_program("sh")},
      {"perf", {"stat", "--pre", touch, "true"}, kInlineRefused},
      {"gpg-agent", {"--daemon", "sh", "-c", touch}, forbidden_program("sh")},
      {"tmux", {"-S", "tmux.sock", "new-session", "-d", touch}, kInlineRefused},
      {"tmux", {"-S", "tmux.sock", "send-keys", touch, "Enter"}, kInlineRefused},
      {"./tools/at", {"now"}, kInlineRefused},
      // A program of no list whose first operand, or the one after "--", names a
      // forbidden program or an interpreter, by its name or by the file it resolves to.
      {"./tools/launch", {"sh", "-c", touch}, forbidden_program("sh")},
      {"./tools/launch", {"env", "sh", "-c", touch}, forbidden_program("env")},
      {"./tools/launch", {"./tools/runner", "-c", "open('{M}', 'w')"}, kInlineRefused},
      {"./tools/launch", {"./tools/tool", "-c", touch}, forbidden_program("dash")},
      {"./tools/launch", {"python3", "-c", "open('{M}', 'w')"}, kInlineRefused},
      {"./tools/launch", {"-v", "out", "--", "sh", "-c", touch}, forbidden_program("sh")},
      // Options and operands that run code.
      {"zip", {"t.zip", "notes.txt", "-T", "-TT", touch + " #"}, kInlineRefused},
      {"ed", {"-s", "!" + touch}, kInlineRefused},
      {"red", {"!" + touch}, kInlineRefused},
      {"make", {"CC=" + touch + ";true", "x"}, kInlineRefused},
      {"make", {"CC=./tools/tool", "x"}, forbidden_program("dash")},
      {"make", {"LINK.o=sh", "x"}, forbidden_program("sh")},
      // File names inside program text are paths; a name the program computes is code.
      {"sqlite3", {"db.sqlite", "select writefile('{O}/written', 'x');"}, outside_path("{O}/written")},
      {"sqlite3", {"db.sqlite", "select length(readfile('{O}/secret'));"}, outside_path("{O}/secret")},
      {"sqlite3", {"db.sqlite", "select name from fsdir('{O}');"}, outside_path("{O}")},
      {"sqlite3", {"db.sqlite", "ATTACH DATABASE '{O}/written' AS o; create table o.t(x);"},
       outside_path("{O}/written")},
      {"sqlite3", {"db.sqlite", "create table t(x); vacuum into '{O}/written';"}, outside_path("{O}/written")},
      {"sqlite3", {"db.sqlite", "select writefile('{O}/' || 'written', 'x');"}, kInlineRefused},
      {"awk", {"BEGIN { getline line < \"{O}/secret\"; print line }"}, outside_path("{O}/secret")},
      {"awk", {"BEGIN { print \"x\" > \"{O}/written\" }"}, outside_path("{O}/written")},
      {"awk", {"BEGIN { printf(\"%s\", \"x\") >> \"{O}/written\" }"}, outside_path("{O}/written")},
      {"awk", {"BEGIN { f = \"{O}/written\"; print \"x\" > f }"}, kInlineRefused},
      {"sed", {"r {O}/secret", "notes.txt"}, outside_path("{O}/secret")},
      {"sed", {"-n", "w {O}/written", "notes.txt"}, outside_path("{O}/written")},
      {"sed", {"s/alpha/omega/w {O}/written", "notes.txt"}, outside_path("{O}/written")},
      // Interpreters with inline code.
      {"./tools/lua", {"-e", "os.execute('" + touch + "')"}, kInlineRefused},
      {"tclsh", {"-e", "exec " + touch}, kInlineRefused},
  };
  // The runs get the device scope's sandbox, which shows the whole host as it is,
  // while the roots stay the one root: a row that slipped through the policy would
  // leave what it writes where it writes it, in the root, outside it or in the home,
  // instead of in a sandbox that hides the rest and goes with the run.
  TrustScope whole_host;
  whole_host.authority.sandbox_scope = SandboxScope::device;
  whole_host.authority.roots = {root};
  TrustScopeSlot::Scope installed(whole_host);
  for (const RefusedCommand& c : cases) {
    SCOPED_TRACE(c.program + " " + (c.args.empty() ? "" : c.args.front()) + " ... -> " + c.error);
    page = std::make_shared<testing::RecordingPageEvents>();
    const JsonValue envelope = run(c.program, c.args, root);
    EXPECT_EQ(error_of(envelope), filled(c.error));
    EXPECT_FALSE(something_ran());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(outside / "written") || fs::exists(outside / "victim"));
    EXPECT_TRUE(fs::is_empty(scratch / "home"));
    fs::remove(marker);
  }
}

TEST_F(CommandBypasses, AWorkingFolderThatHoldsTheProductsFoldersIsRefused) {
  test::ScopedEnv product{{"XDG_CONFIG_HOME", (root / ".config").string()}};
  fs::create_directories(root / ".config/tessarune");
  fs::create_directories(root / "sub");
  for (const fs::path& cwd : {root, root / ".config", root / ".config/tessarune"}) {
    page = std::make_shared<testing::RecordingPageEvents>();
    EXPECT_EQ(error_of(run("tar", {"-xf", "archive.tar"}, cwd)),
              "SECURITY_BLOCKED: Working directory '" + cwd.string() + "' is a sensitive location");
    EXPECT_EQ(test::trace_of(*page).activities,
              (std::vector<Pair>{{"error", "Blocked command execution: SECURITY_BLOCKED: Working directory '" +
                                               cwd.string() + "' is a sensitive location"}}));
  }
  // The folder a program is told to work in is held to the same rule.
  EXPECT_EQ(error_of(run("tar", {"-xf", "../archive.tar", "-C", ".."}, root / "sub")),
            "SECURITY_BLOCKED: Argument '-C ..' references a sensitive system file or directory");
  EXPECT_FALSE(fs::exists(root / "notes.txt.unpacked"));
  // A folder beside the product's folders is an ordinary working folder.
  page = std::make_shared<testing::RecordingPageEvents>();
  EXPECT_TRUE(run("tar", {"-xf", "../archive.tar"}, root / "sub").value("ok", false));
  EXPECT_TRUE(fs::exists(root / "sub/notes.txt"));
}

struct EverydayCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;  // below the root
  std::string stdout_text;
};

TEST_F(CommandBypasses, EverydayCommandsStillRun) {
  fs::create_directories(root / "repo");
  prepare_with_shell("git init -q '" + (root / "repo").string() + "' && git -C '" + (root / "repo").string() +
          "' config user.name Tess");
  fs::create_directories(root / "unpack");
  fs::create_directories(root / "crate/src");
  test::write_text(root / "crate/src/main.rs", "fn main() {}\n");
  test::write_text(root / "Makefile", "all:\n\t@echo made\n");
  test::write_text(root / "script.py", "print('python ran')\n");
  test::write_text(root / "script.js", "console.log('node ran')\n");
  test::write_text(root / "package.json", R"({"name": "x", "version": "1.0.0", "scripts": {"test": "exit 0"}})");
  test::write_text(root / "shells.txt", "bash\n");
  test::write_text(root / "script.tcl", "puts {tcl ran}\n");
  test::write_text(root / "script.lua", "print('lua ran')\n");
  fs::create_directories(root / "fresh");
  fs::create_directories(root / "pkg");
  write_launcher(root / "tools/launch");
  fs::copy_file("/usr/bin/true", root / "tools/lua");
  fs::copy_file("/usr/bin/true", root / "tools/go");
  const std::vector<EverydayCommand> cases = {
      {"git", {"status", "--short"}, "repo", ""},
      {"git", {"config", "--get", "user.name"}, "repo", "Tess\n"},
      {"npm", {"test", "--silent"}, "", ""},
      {"make", {}, "", "made\n"},
      {"make", {"-s", "CFLAGS=-O2", "all"}, "", "made\n"},
      {"python3", {"script.py"}, "", "python ran\n"},
      {"python3", {"-m", "json.tool", "package.json"}, "", ""},
      {"node", {"script.js"}, "", "node ran\n"},
      {"tar", {"-xf", "../archive.tar"}, "unpack", ""},
      {"tar", {"-tf", "archive.tar", "--checkpoint=1"}, "", "notes.txt\n"},
      {"find", {".", "-name", "*.rs"}, "crate", "./src/main.rs\n"},
      {"sed", {"-n", "1,5p", "notes.txt"}, "", "alpha beta\ngamma delta\n"},
      {"sed", {"-e", "s/alpha/omega/g", "-e", "2d", "notes.txt"}, "", "omega beta\n"},
      {"awk", {"{print $1}", "notes.txt"}, "", "alpha\ngamma\n"},
      {"awk", {"$0 ~ /beta|delta/ && $2 > \"a\" || x / 2 { n++ } END { print n }", "notes.txt"}, "", "2\n"},
      {"dd", {"if=notes.txt", "of=copy.txt", "status=none"}, "", ""},
      {"timeout", {"30", "git", "status", "--short"}, "repo", ""},
      {"nice", {"-n", "5", "make", "-s"}, "", "made\n"},
      {"sqlite3", {"db.sqlite", ".tables"}, "", ""},
      // Words that name programs are data to programs that take their operands as data,
      // and to every program in other places.
      {"git", {"init", "-q"}, "fresh", ""},
      {"npm", {"init", "-y"}, "pkg", ""},
      {"./tools/go", {"env"}, "", ""},
      {"mkdir", {"env"}, "", ""},
      {"grep", {"-r", "bash", "."}, "", ""},
      {"echo", {"sh"}, "", "sh\n"},
      {"./tools/launch", {"make", "-s"}, "", "made\n"},
      {"./tools/launch", {"echo", "sh"}, "", "sh\n"},
      {"setarch", {"x86_64", "make", "-s"}, "", "made\n"},
      {"logsave", {"log.txt", "make", "-s"}, "", "made\n"},
      {"zip", {"-q", "-r", "a.zip", "crate"}, "", ""},
      {"ed", {"-s", "notes.txt"}, "", ""},
      {"make", {"-s", "all"}, "", "made\n"},
      {"make", {"-s", "CC=clang"}, "", "made\n"},
      {"sqlite3", {"db.sqlite", "select 1;"}, "", "1\n"},
      {"./tools/lua", {"script.lua"}, "", ""},
      {"tclsh", {"script.tcl"}, "", "tcl ran\n"},
      // Files named inside program text within the root.
      {"sqlite3", {"db.sqlite", "select length(readfile('notes.txt'));"}, "", "23\n"},
      {"sqlite3", {"db.sqlite", "select writefile('out.txt', 'x');"}, "", "1\n"},
      {"awk", {"{ print $1 > \"firsts.txt\" } END { getline line < \"notes.txt\"; print line }", "notes.txt"}, "",
       "alpha beta\n"},
      {"sed", {"-n", "1w alphas.txt", "notes.txt"}, "", ""},
  };
  for (const EverydayCommand& c : cases) {
    SCOPED_TRACE(c.program + " " + (c.args.empty() ? "" : c.args.front()));
    page = std::make_shared<testing::RecordingPageEvents>();
    const JsonValue envelope = run(c.program, c.args, root / c.cwd);
    ASSERT_TRUE(envelope.value("ok", false)) << envelope.dump();
    const JsonValue& result = envelope.at("result");
    EXPECT_EQ(result.at("exit_code"), 0) << result.dump();
    if (!c.stdout_text.empty()) {
      EXPECT_EQ(result.at("stdout"), c.stdout_text);
    }
  }
  EXPECT_EQ(test::read_text(root / "copy.txt"), test::read_text(root / "notes.txt"));
  EXPECT_EQ(test::read_text(root / "firsts.txt"), "alpha\ngamma\n");
  EXPECT_EQ(test::read_text(root / "alphas.txt"), "alpha beta\n");
  EXPECT_TRUE(fs::exists(root / "unpack/notes.txt"));
}

}  // namespace
}  // namespace tessarune
