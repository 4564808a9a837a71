// The programs with a code language of their own and the wrappers, judged on their
// arguments alone: awk programs, sed scripts, sqlite3 commands, tar, make, find,
// git config, ssh, gdb and the vi family; the option reader they share; and which
// argument a wrapper starts.

#include "execution/policy/code_options.h"

#include <gtest/gtest.h>

#include <tuple>

#include "execution/policy/awk_program.h"
#include "execution/policy/data_program_options.h"
#include "execution/option_scan.h"
#include "execution/policy/sed_script.h"
#include "execution/policy/sql_file_names.h"
#include "execution/policy/sqlite_commands.h"
#include "execution/policy/started_program.h"
#include "support/temp_dir.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

using Args = std::vector<std::string>;

// The tests compare this text whole, so a change of wording in the policy must be made here too.
// It stands for every refusal of code that does not name a flag; a refusal that does name one is
// built by flag_refusal.
const std::string kCodeRefusal =
    "INLINE_SCRIPT_BLOCKED: Inline code execution flags (-c / -e / --eval) are forbidden. Execute an allowed script "
    "file instead.";

// The flag is quoted as the caller spelled it, not as the option it was resolved to: "--templ=t"
// keeps its short form and its value. Where two arguments are needed to tell what is refused, both
// are named, as in "-Xlinker -plugin" or "--recurse-submodules only".
std::string flag_refusal(const std::string& flag) {
  return "SECURITY_BLOCKED: Flag '" + flag + "' is forbidden by execution security policy";
}

// "ok", or the refusal's text.
std::string verdict_text(const Result<void>& verdict) { return verdict ? std::string("ok") : verdict.error(); }

// The judge has to tell a pipe, a division and a pattern apart: "|" inside /a|b/ or "a|b" is text,
// and the slashes in $1 / 2 / 3 open no pattern.
TEST(AwkProgram, CommandsAndPipesAreFoundOutsideStringsAndPatterns) {
  // True means that the program runs a command or that this can't be ruled out. An unclosed string
  // or pattern therefore counts as true, and so does an output name that is no single plain
  // literal: print > "out" passes, while print > out and print > "a" "b" do not. A ">" inside
  // parentheses or in a condition is a comparison and names no file. The word system counts even
  // without a call, as in f = system.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{print $1}", false},
      {"$3 > 100 { n++ } END { print n }", false},
      {"/a|b/ { print }", false},
      {"$1 ~ /x[|/]y/", false},
      {"$1 == \"a|b\" || $2 == \"system\"", false},
      {"{ print $1 / 2 / 3 }", false},
      {"# system(\"x\")\n{ print }", false},
      {"BEGIN { system(\"id\") }", true},
      {"BEGIN { f = system; }", true},
      {"{ print | \"sort\" }", true},
      {"BEGIN { \"date\" | getline d }", true},
      {"BEGIN { print \"x\" |& \"cat\" }", true},
      {"@load \"filefuncs\"", true},
      {"BEGIN { f = \"system\"; @f(\"id\") }", true},
      {"{ print \"unterminated }", true},
      {"/unterminated { print }", true},
      {"{ print > \"out\" }", false},
      {"{ print (a > b) } $1 > 2 { printf(\"%d\", $1 > 2) }", false},
      {"{ print > out }", true},
      {"{ print > \"a\" \"b\" }", true},
      {"{ print >> \"a\\\"b\" }", true},
      {"{ getline x[1] < f }", true},
  };
  for (const auto& [program, runs] : cases) EXPECT_EQ(awk_program_runs_commands(program), runs) << program;
}

// Names come back in the order they stand in the program, from both print and getline. "-" and
// "/dev/stderr" are standard streams, not files on disk, so they are left out of the list.
TEST(AwkProgram, TheFilesItOpensByName) {
  EXPECT_EQ(awk_program_files("{ print > \"out\" } END { while ((getline line < \"in\") > 0) n++; "
                              "getline < \"-\"; print n >> \"/dev/stderr\" }"),
            (Args{"out", "in"}));
  // The ">" here compares a field with 100, and "big" is printed text, so neither may yield a file
  // name.
  EXPECT_EQ(awk_program_files("$3 > 100 { print \"big\" }"), Args{});
}

// Which argument is program text depends on the options before it, so each case moves the same
// harmful text to another place.
TEST(AwkProgram, ProgramTextsOfEveryOption) {
  // Folds both outcomes into one string, so that a wrong refusal shows its text when a case fails.
  auto judge = [](const Args& args) { return verdict_text(check_awk_arguments(args)); };
  // -F carries its value glued on and -v takes x=1 from the next argument. A reader that missed
  // either would take the wrong argument for the program.
  EXPECT_EQ(judge({"-F:", "-v", "x=1", "{print $1}", "f"}), "ok");
  EXPECT_EQ(judge({"-f", "prog.awk", "BEGIN{system(1)}"}), "ok") << "with a program file, operands are input files";
  // "--" ends the options but is no operand itself, so the program is the argument after it.
  EXPECT_EQ(judge({"--", "BEGIN{system(1)}"}), kCodeRefusal);
  EXPECT_EQ(judge({"-e", "BEGIN{system(1)}", "f"}), kCodeRefusal);
  EXPECT_EQ(judge({"--source=BEGIN{system(1)}"}), kCodeRefusal);
  // -W takes the name of a long option as its value, so this must be judged just like --source= in
  // the case above.
  EXPECT_EQ(judge({"-W", "source=BEGIN{system(1)}"}), kCodeRefusal);
  // The name after -W exec is a program file, as with -f, and "f" is input; no program text is
  // left on the command line to judge.
  EXPECT_EQ(judge({"-W", "exec", "prog.awk", "f"}), "ok");
  // The program itself is harmless. The refusal comes from the option, which loads an extension
  // into awk.
  EXPECT_EQ(judge({"-l", "ext", "{print}"}), kCodeRefusal);
  EXPECT_EQ(judge({"--load=ext", "{print}"}), kCodeRefusal);
  // An option that is not known is refused under its own name, because without knowing whether it
  // takes a value the reader can't tell which argument is the program.
  EXPECT_EQ(judge({"--no-such", "{print}"}), flag_refusal("--no-such"));
}

// A letter e means something only where a command or a flag of s can stand, so the script has to
// be walked command by command. A plain search for the letter would refuse /e/d and s/e/E/2.
TEST(SedScript, TheECommandAndFlagAreFoundCommandByCommand) {
  // True also covers scripts that can't be read to the end: "s/x/y" lacks its last delimiter and
  // "k" is no known command. The harmless cases put an e in a pattern, a replacement, a label, a
  // comment, the text of a and i, and the name after w. Delimiters may be chosen freely, as in
  // \%e% or s|x|y|, so the walk can't rely on slashes.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"s/a/b/g", false},
      {"1,5p", false},
      {"$!N;P;D", false},
      {"/e/d", false},
      {"s/e/E/2", false},
      {"\\%e%,+2{s|x|y|gI;p}", false},
      {"y/abc/xyz/", false},
      {"a\\\ne id", false},
      {"1i some e text", false},
      {":e\nbe", false},
      {"s/x/y/w out.txt", false},
      {"w /dev/stdout", false},
      {"# e id", false},
      {"1e id", true},
      {"e", true},
      {"s/x/id/e", true},
      {"s|x|id|ge", true},
      {"/x/ !e id", true},
      {"1{\ne id\n}", true},
      {"s/x/y", true},
      {"k", true},
  };
  for (const auto& [script, runs] : cases) EXPECT_EQ(sed_script_runs_commands(script), runs) << script;
}

// A file name runs to the end of its line, so a semicolon does not end it: "1w out; p" writes to a
// file named "out; p" and has no p command. Blanks before the name are skipped, as in "$R  in2",
// and the w flag after s names a file as the command does. /dev/stdout and /dev/stderr are not
// listed.
TEST(SedScript, TheFilesItReadsAndWrites) {
  EXPECT_EQ(sed_script_files("r in\n1w out; p\ns/a/b/w /dev/stdout\n$R  in2\nW /dev/stderr\n/x/s/a/b/gw out2"),
            (Args{"in", "out; p", "in2", "out2"}));
  // Here r and w stand in the pattern and the replacement, where they are plain text.
  EXPECT_EQ(sed_script_files("s/r a/w b/g"), Args{});
}

TEST(SedScript, ScriptsOfEveryOptionJoinedAsSedJoinsThem) {
  auto judge = [](const Args& args) { return verdict_text(check_sed_arguments(args)); };
  EXPECT_EQ(judge({"-n", "1,5p", "f"}), "ok");
  EXPECT_EQ(judge({"p", "-n", "1e id"}), "ok") << "options anywhere: the first operand is the script";
  EXPECT_EQ(judge({"-n", "1e id", "f"}), kCodeRefusal);
  // One harmless -e does not settle the verdict, since the later ones are part of the same script.
  EXPECT_EQ(judge({"-e", "p", "-e", "1e id"}), kCodeRefusal);
  // The parts are joined by a newline before they are judged. The first ends in a backslash, so "e
  // id" becomes the line that a appends. Judged one by one, the second part would be refused as an
  // e command.
  EXPECT_EQ(judge({"-e", "a\\", "-e", "e id"}), "ok") << "the second script is the text of the first's a";
  // A shortened long option must resolve to --expression, or its script would go unjudged.
  EXPECT_EQ(judge({"--expr=1e id"}), kCodeRefusal);
  EXPECT_EQ(judge({"-f", "script.sed", "1e id"}), "ok") << "with a script file, operands are input files";
  // The suffix of -i is glued to it and never taken from the next argument, so "s/a/b/" is still
  // the script and "f" the input.
  EXPECT_EQ(judge({"-i.bak", "s/a/b/", "f"}), "ok");
  EXPECT_EQ(judge({"--no-such", "p"}), flag_refusal("--no-such"));
}

// Two languages meet in one text: dot commands, which take up a line of their own, and SQL, where
// a function can start a program.
TEST(SqliteCommands, DotCommandsThatStartProgramsAndTheShellsFunctions) {
  // A dot command is also found after leading blanks, on a later line and in a shortened form such
  // as .sys. With .once, .output, .import and .read it is the leading "|" of the name, quoted or
  // not, that starts a program. The function edit is matched in either case and with a blank
  // before its parenthesis, while the table name edits must not match.
  const std::vector<std::pair<std::string, bool>> cases = {
      {".tables", false},
      {".schema users", false},
      {"SELECT * FROM edits;", false},
      {"  .mode csv\nSELECT 1;", false},
      {".shell id", true},
      {".sys id", true},
      {".once |id", true},
      {".output |id", true},
      {".import '|id' t", true},
      {".read '|id'", true},
      {".load ./ext", true},
      {".excel", true},
      {"SELECT 1;\n .system id", true},
      {"SELECT edit('x', 'id')", true},
      {"select EDIT ('x', 'id')", true},
      {"SELECT load_extension('./x')", true},
  };
  for (const auto& [text, runs] : cases) EXPECT_EQ(sqlite_text_runs_programs(text), runs) << text;
}

// A name can be checked only if the text spells it out. One taken from a column, an expression or
// a parameter is known only when the statement runs, so the whole text is refused.
TEST(SqlFileNames, LiteralNamesAreFoundAndComputedOnesRefused) {
  // The second string lists the names found, each followed by "|", or holds the refusal. A doubled
  // quote is undone, so 'b''s.txt' gives b's.txt. ':memory:' is no file and is left out, and a
  // vacuum without into names none. An attach by "file:" address is refused even though it is a
  // literal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"select readfile('a.txt'), writefile('b''s.txt', x) from t;", "a.txt|b's.txt|"},
      {"SELECT * FROM FSDIR ( 'dir' , 1)", "dir|"},
      {"attach database 'o.db' as o; ATTACH ':memory:' AS m; vacuum main into 'c.db'", "o.db|c.db|"},
      {"select 'readfile(x)', \"writefile\"(y) -- writefile(z)\n/* attach 1 */", ""},
      {"vacuum; vacuum main", ""},
      {"select readfile(name) from t", kCodeRefusal},
      {"select writefile('a' || 'b', 1)", kCodeRefusal},
      {"attach 'file:o.db?mode=rw' as o", kCodeRefusal},
      {"attach ('o' || '.db') as o", kCodeRefusal},
      {"vacuum into :name", kCodeRefusal},
  };
  for (const auto& [text, expected] : cases) {
    // Adding a bar after each name keeps an empty list, shown as "", distinct from a list with one
    // empty name, shown as "|".
    Result<std::vector<std::string>> names = sql_file_names(text);
    std::string found;
    if (names)
      for (const std::string& name : *names) found += name + "|";
    // Names and refusal share one expected column, so a text that is refused by mistake prints the
    // refusal instead of an empty list.
    EXPECT_EQ(names ? found : names.error(), expected) << text;
  }
}

// Accepted forms stand beside the refused ones for a reason: a rule made wider by mistake would
// still pass the refusals, but it fails on the "ok" lines.
TEST(CodeOptions, EachProgramRefusesOnlyTheFormsThatRunCode) {
  struct Case {
    // Selects the set of rules, given apart from the arguments. A name without rules, such as
    // "other" in the last case, accepts arguments that are refused for other programs.
    std::string rules;
    // The arguments after the program's own name, so for tmux an empty list is a bare call. That
    // one is refused, since tmux then opens a session with a shell.
    Args args;
    // "ok" or the exact refusal. The two kinds of refusal are not interchangeable: a case that
    // expects a flag's name fails if the general text comes back.
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"tar", {"-xf", "a.tar"}, "ok"},
      {"tar", {"xf", "a.tar", "-C", "sub"}, "ok"},
      {"tar", {"-cf", "a.tar", "--checkpoint=10", "--checkpoint-action=dot", "x"}, "ok"},
      {"tar", {"--checkpoint-action", "exec=id", "-cf", "a.tar", "x"}, kCodeRefusal},
      {"tar", {"--to-com=id", "-xf", "a.tar"}, kCodeRefusal},
      {"tar", {"--use-compress-program", "id", "-xf", "a.tar"}, kCodeRefusal},
      {"tar", {"-xIid", "-f", "a.tar"}, kCodeRefusal},
      {"tar", {"xIf", "id", "a.tar"}, kCodeRefusal},
      {"tar", {"-cF", "script", "-f", "a.tar", "x"}, kCodeRefusal},
      {"tar", {"-xf", "a.tar", "-C/home/Files/In"}, "ok"},  // a value glued to -C
      {"tar", {"-xfFiles.tar"}, "ok"},
      {"tar", {"--info-script=x", "-cf", "a.tar", "x"}, kCodeRefusal},
      {"tar", {"--new-volume-script", "x", "-cf", "a.tar", "x"}, kCodeRefusal},
      {"tar", {"--rsh-command=id", "-cf", "h:a.tar", "x"}, kCodeRefusal},
      {"make", {"-j4", "-C", "sub", "test"}, "ok"},
      {"make", {"CC=clang", "all"}, "ok"},
      {"make", {"all", "--eval=x"}, kCodeRefusal},
      {"make", {"--ev", "x"}, kCodeRefusal},
      {"make", {"-sEx"}, kCodeRefusal},
      {"make", {"X!=id"}, kCodeRefusal},
      {"make", {"X=$(shell id)"}, kCodeRefusal},
      {"make", {"MAKEFLAGS=--eval=x"}, kCodeRefusal},
      {"make", {"--no-such"}, flag_refusal("--no-such")},
      {"make", {"CFLAGS=-O2 -g", "LDLIBS=-lm"}, "ok"},
      {"make", {"CC=cc;id", "x"}, kCodeRefusal},
      {"make", {"CFLAGS=`id`"}, kCodeRefusal},
      {"make", {"X=a|b"}, kCodeRefusal},
      {"make", {"X=a&b"}, kCodeRefusal},
      {"make", {"X=a>b"}, kCodeRefusal},
      {"make", {"X=a<b"}, kCodeRefusal},
      {"make", {"X=a\nid"}, kCodeRefusal},
      {"zip", {"-r", "a.zip", "dir"}, "ok"},
      {"zip", {"-T", "-TT", "id #", "a.zip", "f"}, kCodeRefusal},
      {"zip", {"-qTT", "id", "a.zip", "f"}, kCodeRefusal},
      {"zip", {"--unzip-command", "id", "a.zip", "f"}, kCodeRefusal},
      {"zip", {"--unz=id", "a.zip", "f"}, kCodeRefusal},
      {"zip", {"a.zip", "--", "-TT"}, "ok"},
      {"ed", {"-s", "notes.txt"}, "ok"},
      {"ed", {"!id"}, kCodeRefusal},
      {"red", {"-s", "!id"}, kCodeRefusal},
      {"tmux", {"ls"}, "ok"},
      {"tmux", {"-L", "x", "list-sessions"}, "ok"},
      {"tmux", {"-V"}, "ok"},
      {"tmux", {}, kCodeRefusal},
      {"tmux", {"new-session", "-d", "id"}, kCodeRefusal},
      {"tmux", {"new-window", "id"}, kCodeRefusal},
      {"tmux", {"send-keys", "id", "Enter"}, kCodeRefusal},
      {"tmux", {"-c", "id"}, kCodeRefusal},
      {"tmux", {"ls", "-F", "#(id)"}, kCodeRefusal},
      {"tmux", {"ls;", "new"}, kCodeRefusal},
      {"at", {"-l"}, "ok"},
      {"at", {"now"}, kCodeRefusal},
      {"at", {"-f", "job.sh", "now"}, kCodeRefusal},
      {"find", {".", "-name", "*.rs", "-print"}, "ok"},
      {"find", {".", "-okdir", "id", ";"}, flag_refusal("-okdir")},
      {"git", {"status"}, "ok"},
      {"git", {"config", "--get", "alias.x"}, "ok"},
      {"git", {"config", "--list"}, "ok"},
      {"git", {"config", "--unset", "alias.x"}, "ok"},
      {"git", {"config", "core.autocrlf", "input"}, "ok"},
      {"git", {"config", "alias.x", "!id"}, kCodeRefusal},
      {"git", {"config", "--add", "filter.x.clean", "id"}, kCodeRefusal},
      {"git", {"config", "--file", "cfg", "diff.x.textconv", "id"}, kCodeRefusal},
      {"git", {"--no-pager", "config", "credential.helper", "!id"}, kCodeRefusal},
      {"git", {"config", "set", "gpg.program", "id"}, kCodeRefusal},
      {"git", {"config", "include.path", "../cfg"}, kCodeRefusal},
      {"git", {"config", "-e"}, kCodeRefusal},
      {"git", {"clone", "--config", "user.name=x", "u", "d"}, "ok"},
      {"git", {"clone", "--config", "filter.x.smudge=id", "u", "d"}, kCodeRefusal},
      {"git", {"clone", "--conf=alias.x=!id", "u", "d"}, kCodeRefusal},
      {"git", {"clone", "-qbmain", "-cdiff.x.textconv=id", "u", "d"}, kCodeRefusal},
      {"git", {"init", "--templ=t", "d"}, flag_refusal("--templ=t")},
      {"git", {"clone", "--template", "t", "u", "d"}, flag_refusal("--template")},
      {"git", {"config", "--edit"}, kCodeRefusal},
      {"git", {"config", "--rename-section", "x", "alias"}, kCodeRefusal},
      {"git", {"log", "config", "alias.x", "!id"}, "ok"},
      {"git", {"push", "--recurse-submodules=check", "origin"}, "ok"},
      {"git", {"push", "--recurse-submodules=on-demand", "origin"}, flag_refusal("--recurse-submodules=on-demand")},
      {"git", {"push", "--recurse-submodules", "only"}, flag_refusal("--recurse-submodules only")},
      {"gcc", {"-O2", "-fplugin-arg-x-y=1", "-o", "a", "a.c"}, "ok"},
      {"gcc", {"-fplugin=./evil.so", "a.c"}, flag_refusal("-fplugin=./evil.so")},
      {"gcc", {"-B./tools/", "a.c"}, flag_refusal("-B./tools/")},
      {"gcc", {"-B", "tools", "a.c"}, flag_refusal("-B")},
      {"gcc", {"--prefix=tools", "a.c"}, flag_refusal("--prefix=tools")},
      {"gcc", {"-specs=evil.specs", "a.c"}, flag_refusal("-specs=evil.specs")},
      {"gcc", {"--specs", "evil.specs", "a.c"}, flag_refusal("--specs")},
      {"gcc", {"-fpass-plugin=./p.so", "a.c"}, flag_refusal("-fpass-plugin=./p.so")},
      {"gcc", {"--config", "x.cfg", "a.c"}, flag_refusal("--config")},
      {"gcc", {"-Wl,--as-needed,-plugin-opt=O2", "-flto", "-fuse-ld=gold", "a.c"}, "ok"},
      {"gcc", {"-Wl,-plugin,./p.so", "a.c"}, flag_refusal("-Wl,-plugin,./p.so")},
      {"gcc", {"-Wl,-O1,--plugin=./p.so", "a.c"}, flag_refusal("-Wl,-O1,--plugin=./p.so")},
      {"gcc", {"-Xlinker", "-plugin", "-Xlinker", "./p.so", "a.c"}, flag_refusal("-Xlinker -plugin")},
      {"gcc", {"-Xclang", "-load", "-Xclang", "./p.so", "a.c"}, flag_refusal("-Xclang -load")},
      {"gcc", {"-Xclang=-load", "-Xclang=./p.so", "a.c"}, flag_refusal("-Xclang=-load")},
      {"gcc", {"-fuse-ld=./tools/ld", "a.c"}, flag_refusal("-fuse-ld=./tools/ld")},
      {"gcc", {"--ld-path=./tools/ld", "a.c"}, flag_refusal("--ld-path=./tools/ld")},
      {"cmake", {"-E", "copy", "a", "b"}, "ok"},
      {"cmake", {"-E", "env", "X=1", "make"}, "ok"},
      {"cmake", {"-E", "__run_co_compile", "--launcher=id", "--", "cc"}, flag_refusal("__run_co_compile")},
      {"cmake", {"-E", "cmake_llvm_rc", "a", "b", "id"}, flag_refusal("cmake_llvm_rc")},
      {"cmake", {"-S", ".", "-B", "build", "-E"}, "ok"},
      {"ssh", {"-p", "22", "user@example.com", "ls", "-la"}, "ok"},
      {"ssh", {"-F", "none", "example.com"}, "ok"},
      {"ssh", {"-o", "ConnectTimeout=5", "example.com"}, "ok"},
      {"ssh", {"-o", "proxycommand nc %h %p", "example.com"}, kCodeRefusal},
      {"ssh", {"-vo", "KnownHostsCommand=id", "example.com"}, kCodeRefusal},
      {"ssh", {"example.com", "-o", "ProxyCommand=id"}, kCodeRefusal},
      {"ssh", {"-J", "jump", "example.com"}, kCodeRefusal},
      {"ssh", {"-I", "lib.so", "example.com"}, kCodeRefusal},
      {"ssh", {"-o", "", "example.com"}, kCodeRefusal},
      {"scp", {"-o", "ProxyCommand=id", "a", "h:b"}, kCodeRefusal},
      {"scp", {"-S", "id", "a", "h:b"}, kCodeRefusal},
      {"sftp", {"-D", "id", "h"}, kCodeRefusal},
      {"gdb", {"-batch", "-p", "123"}, "ok"},
      {"gdb", {"-c", "core", "prog"}, "ok"},
      {"gdb", {"-batch", "-ex", "shell id"}, kCodeRefusal},
      {"gdb", {"--eval-command=shell id"}, kCodeRefusal},
      {"gdb", {"-eval-comm", "shell id"}, kCodeRefusal},
      {"gdb", {"-x", "cmds"}, kCodeRefusal},
      {"gdb", {"-xcmds"}, kCodeRefusal},
      {"gdb", {"-iex", "shell id"}, kCodeRefusal},
      {"vim", {"-R", "notes.txt"}, "ok"},
      {"vim", {"-O2", "a", "b"}, "ok"},
      {"vim", {"--", "+!id"}, "ok"},
      {"vim", {"+!id"}, kCodeRefusal},
      {"vim", {"-c", "!id"}, kCodeRefusal},
      {"vim", {"--cmd", "!id"}, kCodeRefusal},
      {"vim", {"-S", "session.vim"}, kCodeRefusal},
      {"vim", {"-s", "keys"}, kCodeRefusal},
      {"vim", {"-u", "vimrc"}, kCodeRefusal},
      {"vim", {"-l", "script.lua"}, kCodeRefusal},
      {"other", {"-c", "+!id", "--eval=x"}, "ok"},
  };
  for (const Case& c : cases) {
    // Each argument is put in brackets, so that a failure shows where one ends: ["id #"] is one
    // argument, not two.
    std::string shown = c.rules;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    EXPECT_EQ(verdict_text(check_code_options(c.rules, c.args)), c.verdict) << shown;
  }
}

// A wrapper is judged by what it starts, so its options, their values and its own operands must
// all be skipped exactly. One step too few or too many would judge the wrong word as the program.
TEST(StartedProgram, TheArgumentEachWrapperStarts) {
  struct Case {
    // The wrapper's arguments without its own name; the expected index counts from 0 in this list.
    std::string rules;
    Args args;
    std::optional<std::size_t> index;  // none: starts nothing
    std::string error;                 // when refused
  };
  // For "-k 1 --signal=TERM 5 git", -k takes "1", the signal is glued, and "5" is the duration,
  // which leaves git at 4. In "-vk5 5 git" the k takes its value from the bundle, so git is at 2.
  // A limit of prlimit is taken only when glued: in "--nofile=64 -c make" the word after -c is the
  // program. chrt skips a priority when one is given, but "--batch make" has none. Forms that act
  // on a running process, such as "-p 123", start nothing.
  const std::vector<Case> cases = {
      {"timeout", {"5", "git", "status"}, 1},
      {"timeout", {"-k", "1", "--signal=TERM", "5", "git"}, 4},
      {"timeout", {"-vk5", "5", "git"}, 2},
      {"timeout", {"--kill", "1", "5", "git"}, 3},  // a long option shortened
      {"timeout", {"--", "5", "git"}, 2},
      {"timeout", {"--help"}, std::nullopt},
      {"timeout", {"-x", "5", "git"}, std::nullopt, flag_refusal("-x")},
      {"timeout", {"--preserve-status=1", "5", "git"}, std::nullopt, flag_refusal("--preserve-status=1")},
      {"nice", {}, std::nullopt},
      {"nice", {"make"}, 0},
      {"nice", {"-n", "5", "make"}, 2},
      {"nice", {"-5", "make"}, 1},
      {"nice", {"--10", "make"}, 1},
      {"nohup", {"make", "-j"}, 0},
      {"setsid", {"-wf", "make"}, 1},
      {"stdbuf", {"-o", "0", "-eL", "make"}, 3},
      {"ionice", {"-c", "3", "make"}, 2},
      {"ionice", {"-p", "123"}, std::nullopt},
      {"chrt", {"-o", "0", "make"}, 2},
      {"chrt", {"--batch", "make"}, 1},
      {"chrt", {"-p", "123"}, std::nullopt},
      {"chrt", {"-m"}, std::nullopt},
      {"taskset", {"-c", "0,1", "make"}, 2},
      {"taskset", {"-p", "3", "123"}, std::nullopt},
      {"flock", {"-n", "lock", "make"}, 2},
      {"flock", {"lock", "--", "make"}, 1},
      {"flock", {"9"}, std::nullopt},
      {"flock", {"-w", "5", "lock", "-c", "make"}, std::nullopt, kCodeRefusal},
      {"flock", {"lock", "--command", "make"}, std::nullopt, kCodeRefusal},
      {"prlimit", {"--nofile=64", "-c", "make"}, 2},
      {"prlimit", {"-n64", "make"}, 1},
      {"prlimit", {"--pid", "123", "--nofile=64"}, std::nullopt},
      {"time", {"-f", "%e", "-o", "t.txt", "make"}, 4},
      {"watch", {"-x", "-n", "1", "make"}, 3},
      {"watch", {"-n", "1", "make"}, std::nullopt, kCodeRefusal},
      {"watch", {"--help"}, std::nullopt},
      {"make", {"-C", "sub"}, std::nullopt},  // no wrapper
  };
  for (const Case& c : cases) {
    std::string shown = c.rules;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    Result<std::vector<StartedProgram>> started = started_programs(c.rules, c.args);
    // Refused cases end here, because the checks below read the list, which a refusal does not
    // have.
    if (!c.error.empty()) {
      EXPECT_EQ(started ? std::string("ok") : started.error(), c.error) << shown;
      continue;
    }
    // An ASSERT rather than an EXPECT: the lines below use the list and would have nothing to read
    // after a refusal.
    ASSERT_TRUE(started) << shown << ": " << started.error();
    // The wrappers in this table start one program at most, and front() below stands for the whole
    // answer on that ground.
    ASSERT_LE(started->size(), 1u) << shown;
    // Stays empty when nothing is started. Otherwise it is worked out from the end: for {"5",
    // "git", "status"} the program has one argument, so the index is 3 - 1 - 1 = 1.
    std::optional<std::size_t> index;
    if (!started->empty()) {
      // The program is the argument before its own arguments.
      index = c.args.size() - started->front().args.size() - 1;
      // Backs up the index, which is derived from a count alone: the word at that place must be
      // the very program reported.
      EXPECT_EQ(started->front().program, c.args[*index]) << shown;
      // These wrappers leave no doubt about the word they start; the doubtful ones are in the
      // tests below, marked by "!".
      EXPECT_TRUE(started->front().certain) << shown;
    }
    EXPECT_EQ(index, c.index) << shown;
  }
}

// "program arg arg" for each program started; "!" before a possible one.
std::string started_text(const Result<std::vector<StartedProgram>>& started) {
  // A refusal is returned as plain text too, so one expected column serves for refusals and for
  // started programs.
  if (!started) return started.error();
  std::string text;
  for (const StartedProgram& program : started.value()) {
    if (!text.empty()) text += " | ";
    // The mark goes before the program's name and not before its arguments, so each entry of a
    // list shows its own certainty.
    text += (program.certain ? "" : "!") + program.program;
    // Arguments are joined by blanks without quotes: sh with the two arguments "-c" and "make
    // test" reads "sh -c make test".
    for (const std::string& arg : program.args) text += " " + arg;
  }
  // Empty when the list is empty, which is how the tables below write "starts nothing".
  return text;
}

// Here the program need not be one of the arguments: a wrapper given none may fall back to a
// shell, so the tests compare names and not an index.
TEST(StartedProgram, WrappersThatStartAShellOrMayStartSeveral) {
  // "setarch x86_64" has no program left and starts /bin/sh, and what follows "--" in capsh goes
  // to bash or to the --shell given. For "perf stat -e cycles make" it is left open whether -e
  // takes "cycles", so both readings are listed as possible. In a make variable the value is split
  // at blanks: "CC=gcc -m32" gives gcc with the argument -m32. LDFLAGS adds none, while LINK.o
  // does.
  const std::vector<std::tuple<std::string, Args, std::string>> cases = {
      {"setarch", {"x86_64", "-R", "make", "-j"}, "make -j"},
      {"setarch", {"x86_64"}, "/bin/sh"},
      {"setarch", {"--list"}, ""},
      {"setarch", {"make"}, "make"},  // under an architecture's name, by another wrapper
      {"setarch", {"-B", "sh", "-c", "id"}, "sh -c id"},
      {"capsh", {"--print"}, ""},
      {"capsh", {"--caps=", "--", "-c", "id"}, "/bin/bash -c id"},
      {"capsh", {"--shell=/usr/bin/make", "--", "-j"}, "/usr/bin/make -j"},
      {"capsh", {"==", "--print"}, flag_refusal("==")},
      {"ssh-agent", {"-a", "sock", "make"}, "make"},
      {"ssh-agent", {"-k"}, ""},
      {"valgrind", {"-q", "--tool=none", "make", "-q"}, "make -q"},
      {"runuser", {"-u", "nobody", "--", "make", "-j"}, "make -j"},
      {"runuser", {"-u", "nobody", "-c", "id"}, kCodeRefusal},
      {"runuser", {"-", "nobody"}, "/bin/sh"},
      {"runuser", {"-s", "/usr/bin/make", "nobody", "-j"}, "/usr/bin/make -j"},
      {"runuser", {"nobody", "x", "-c", "id"}, kCodeRefusal},
      {"logsave", {"log", "make", "-j"}, "make -j"},
      {"logsave", {"log", "-"}, ""},
      {"xvfb-run", {"-a", "-s", "-screen 0 1x1x8", "make"}, "make"},
      {"dbus-launch", {"--exit-with-session", "make"}, "make"},
      {"perf", {"stat", "-e", "cycles", "make"}, "!cycles make | !make"},
      {"perf", {"stat", "--pre=id", "make"}, kCodeRefusal},
      {"start-stop-daemon", {"-S", "--exec=/usr/bin/make", "--", "-j"}, "!/usr/bin/make -- -j"},
      {"make", {"CC=gcc -m32", "LDFLAGS=-s", "LINK.o=ld", "x"}, "!gcc -m32 | !ld"},
  };
  for (const auto& [rules, args, expected] : cases) {
    std::string shown = rules;
    for (const std::string& arg : args) shown += " [" + arg + "]";
    // The order of the programs is part of the comparison, as both are joined into one text.
    EXPECT_EQ(started_text(started_programs(rules, args)), expected) << shown;
  }
}

// git's options and operands that start a program, and the data programs', each
// judged as what it starts: a shell text as "sh -c".
TEST(StartedProgram, OptionsThatStartAProgramOrAShellText) {
  // "-ixid" is i followed by x with the value "id", while in "-sort" the s takes "ort". For grep,
  // -O has a value only when glued, so in "-O x" the x is the pattern. A text meant for a shell
  // appears as "sh -c"; bisect run and the commands of cmake -E are started directly. The value of
  // -wrapper is split at commas. After "chdir sub" a relative program is looked up from there,
  // hence "sub/./tool". Without a folder to read from, "@args.rsp" is refused.
  const std::vector<std::tuple<std::string, Args, std::string>> cases = {
      {"git", {"rebase", "-i", "main"}, ""},
      {"git", {"rebase", "-x", "make test", "main"}, "sh -c make test"},
      {"git", {"rebase", "--exec=make test", "main"}, "sh -c make test"},
      {"git", {"rebase", "--ex", "id", "main"}, "sh -c id"},
      {"git", {"rebase", "-ixid", "main"}, "sh -c id"},
      {"git", {"rebase", "-Xtheirs", "-sort", "main"}, ""},
      {"git", {"--no-pager", "rebase", "-i", "-x", "id"}, "sh -c id"},
      {"git", {"difftool", "-x", "id"}, "sh -c id"},
      {"git", {"difftool", "--extcmd=id"}, "sh -c id"},
      {"git", {"difftool", "-t", "x", "HEAD"}, ""},
      {"git", {"grep", "-O", "x"}, ""},
      {"git", {"grep", "-Oid", "x"}, "sh -c id"},
      {"git", {"grep", "--open-files-in-pager=id", "x"}, "sh -c id"},
      {"git", {"grep", "-e", "-x", "--or", "-e", "y"}, ""},
      {"git", {"archive", "--remote=.", "--exec=id", "HEAD"}, "sh -c id"},
      {"git", {"clone", "--no-local", "-u", "id", "a", "b"}, "sh -c id"},
      {"git", {"clone", "-o", "up", "a", "b"}, ""},
      {"git", {"fetch", "--upload=id", "../a"}, "sh -c id"},
      {"git", {"ls-remote", "--upload-pack", "id", "../a"}, "sh -c id"},
      {"git", {"pull", "--upload-p=id", "../a"}, "sh -c id"},
      {"git", {"fetch-pack", "--exec=id", "../a"}, "sh -c id"},
      {"git", {"send-pack", "--receive-pack=id", "../a", "main"}, "sh -c id"},
      {"git", {"push", "--receive-pack=id", "../a"}, "sh -c id"},
      {"git", {"push", "--exec", "id", "../a"}, "sh -c id"},
      {"git", {"push", "--repo=../a", "main"}, ""},
      {"git", {"submodule", "foreach", "--recursive", "id", "-u"}, "sh -c id -u"},
      {"git", {"submodule", "update", "--init"}, ""},
      {"git", {"submodule--helper", "foreach", "--", "id"}, "sh -c id"},
      {"git", {"bisect", "run", "make", "test"}, "make test"},
      {"git", {"bisect", "start"}, ""},
      {"git", {"bisect--helper", "run", "./check.sh"}, "./check.sh"},
      {"git", {"filter-branch", "--tree-filter", "id", "HEAD"}, "sh -c id"},
      {"git", {"filter-branch", "--msg-filter=id", "HEAD"}, "sh -c id"},
      {"git", {"filter-branch", "--subdirectory-filter", "lib", "HEAD"}, ""},
      {"git", {"send-email", "--to=a@example.com", "--cc", "b@example.com", "x.patch"}, ""},
      {"git", {"send-email", "--to-cmd=id", "x.patch"}, "sh -c id"},
      {"git", {"send-email", "-cc-cmd", "id", "x.patch"}, "sh -c id"},
      {"git", {"send-email", "--smtp-server=/usr/bin/id", "x.patch"}, "sh -c /usr/bin/id"},
      {"git", {"send-email", "--smtp-server=smtp.example.com", "x.patch"}, ""},
      {"git", {"instaweb", "--httpd=id"}, "sh -c id"},
      {"git", {"daemon", "--access-hook=./hook", "--base-path=."}, "./hook"},
      {"git", {"log", "-x", "--exec=id"}, ""},
      {"sort", {"-n", "big.txt"}, ""},
      {"sort", {"--compress-program=gzip", "big.txt"}, "gzip"},
      {"sort", {"--compress", "sh", "big.txt"}, "sh"},
      {"split", {"-l", "10", "big.txt"}, ""},
      {"split", {"--filter=gzip > $FILE.gz", "big.txt"}, "sh -c gzip > $FILE.gz"},
      {"split", {"--fil", "id", "big.txt"}, "sh -c id"},
      {"gcc", {"-O2", "-o", "a", "a.c"}, ""},
      {"gcc", {"-wrapper", "sh,-c,id", "a.c"}, "sh -c id"},
      {"gcc", {"-wrapper", "valgrind", "a.c"}, "valgrind"},
      {"gcc", {"--ld-path=/bin/sh", "a.c"}, "/bin/sh"},
      {"gcc", {"-fuse-ld=./ld", "a.c"}, "./ld"},
      {"gcc", {"-fuse-ld=gold", "a.c"}, ""},
      {"gcc", {"@args.rsp", "a.c"}, flag_refusal("@args.rsp")},
      {"cmake", {"-E", "env", "--unset=X", "Y=1", "make", "-j"}, "make -j"},
      {"cmake", {"-E", "env", "--", "make"}, "make"},
      {"cmake", {"-E", "env", "-i", "make"}, flag_refusal("-i")},
      {"cmake", {"-E", "time", "sh", "-c", "id"}, "sh -c id"},
      {"cmake", {"-E", "chdir", "sub", "./tool", "x"}, "sub/./tool x"},
      {"cmake", {"-E", "copy", "sh", "b"}, ""},
      {"cmake", {"--build", "build"}, ""},
  };
  for (const auto& [rules, args, expected] : cases) {
    std::string shown = rules;
    for (const std::string& arg : args) shown += " [" + arg + "]";
    // The subcommand decides what an option means, so a case that fails here may come from
    // misreading git's leading options rather than the option itself.
    EXPECT_EQ(started_text(started_programs(rules, args)), expected) << shown;
  }
}

// A compiler's response file is read from the run's folder and the compiler judged
// again with its words in its place, as gcc reads them.
TEST(StartedProgram, ACompilersResponseFileIsJudgedWithItsContents) {
  testing::TempFolder temp;
  const std::filesystem::path cwd = temp.make_dir("proj");
  // Covers each way of quoting: single quotes vanish, double quotes keep "sh,-c,touch x" as one
  // word, a backslash keeps the blank in "a b.c", and the newline separates words as a blank does.
  test::write_text(cwd / "args.rsp", "-O2 '-wrapper' \"sh,-c,touch x\" a\\ b.c\n-o out");
  // The third argument gives the compiler's path and the folder in which "@args.rsp" is looked up.
  // The answer is the compiler itself, with the file's words between -c and z.c, where the @ word
  // stood. The -wrapper that was in the file is thereby in plain view for the next round of
  // judging.
  EXPECT_EQ(started_text(started_programs("gcc", {"-c", "@args.rsp", "z.c"}, {"/usr/bin/gcc", cwd})),
            "/usr/bin/gcc -c -O2 -wrapper sh,-c,touch x a b.c -o out z.c");
  // One byte more than kMostResponseFileBytes, the smallest size that must be refused.
  test::write_text(cwd / "big.rsp", std::string(kMostResponseFileBytes + 1, 'x'));
  EXPECT_EQ(started_text(started_programs("gcc", {"@big.rsp"}, {"gcc", cwd})), flag_refusal("@big.rsp"));
  // A file that can't be read is refused like one that is too large, since its words stay unknown.
  EXPECT_EQ(started_text(started_programs("gcc", {"@missing.rsp"}, {"gcc", cwd})), flag_refusal("@missing.rsp"));
  // Only the name is wanted here, so no folder is passed. A lone "@" names no file, and a.c is an
  // ordinary source that is not listed.
  EXPECT_EQ(files_named_in_code("gcc", {"@args.rsp", "@", "a.c"}).value(), Args{"args.rsp"});
  // The name comes back as written; "../" is neither resolved nor refused at this point.
  EXPECT_EQ(files_named_in_code("cmake", {"-P", "../script.cmake"}).value(), Args{"../script.cmake"});
}

// The programs' own rules depend on this reader, so a slip here would shift which word they take
// for a value or an operand.
TEST(OptionScan, ReadsAsGetoptDoes) {
  // The names are chosen to overlap: "--val" fits both value and valid and is refused, while
  // "--verb" fits verbose alone.
  constexpr std::array kLong = {LongOption{"verbose"}, LongOption{"value", OptionValue::required},
                                LongOption{"valid"}};
  // Three groups of letters: a and b take no value, v needs one, glued or from the next argument,
  // and o takes one only when it is glued on.
  const OptionGrammar stop{"ab", "v", "o", kLong};
  // "-abvX" gives a, b and v with "X"; "--value" takes "y"; "-oZ" gives o with "Z"; the bare "-o"
  // leaves "op" alone. "op" at index 5 is then the first operand.
  OptionScan scan = scan_options(stop, {"-abvX", "--value", "y", "-oZ", "-o", "op", "-a"}).value();
  // The six are a, b, v, value and o twice. The last "-a" is not among them, as it comes after the
  // first operand.
  ASSERT_EQ(scan.options.size(), 6u);
  EXPECT_EQ(scan.values_of("v"), std::vector<std::string>{"X"});
  EXPECT_EQ(scan.values_of("value"), std::vector<std::string>{"y"});
  // o was given twice, but the bare one adds no entry here. An "op" in this list would mean that
  // an optional value was taken from the next argument.
  EXPECT_EQ(scan.values_of("o"), std::vector<std::string>{"Z"});
  EXPECT_EQ(scan.operands, (std::vector<std::size_t>{5, 6})) << "the options end at the first operand";
  EXPECT_EQ(scan_options(stop, {"--val"}).error(), flag_refusal("--val")) << "a shortened name that fits two";
  // The option is stored under its full name, so callers can ask for "verbose" however it was
  // shortened.
  EXPECT_EQ(scan_options(stop, {"--verb"}).value().options.front().name, "verbose");
  EXPECT_EQ(scan_options(stop, {"-z"}).error(), flag_refusal("-z"));
  // Works on a copy, so the two grammars differ in nothing but whether options may follow
  // operands.
  OptionGrammar permuting = stop;
  permuting.permute = true;
  scan = scan_options(permuting, {"x", "-a", "y", "--", "-b"}).value();
  // Operands are given as positions in the argument list, not as text. "--" at index 3 is dropped,
  // and "-b" after it counts as an operand.
  EXPECT_EQ(scan.operands, (std::vector<std::size_t>{0, 2, 4}));
  // Found although it follows the operand "x", which would have ended the options under the other
  // grammar.
  EXPECT_TRUE(scan.has("a"));
  EXPECT_FALSE(scan.has("b"));
}

}  // namespace
}  // namespace tessarune
