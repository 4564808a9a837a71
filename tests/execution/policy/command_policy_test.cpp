// The program and flag policy: forbidden programs, the risk table, git and gh flag
// rules, and the names a program is judged by (the text and the resolved file).

#include "execution/policy/command_policy.h"

#include <gtest/gtest.h>

#include "execution/policy/program_key.h"

namespace tessarune {
namespace {

using Args = std::vector<std::string>;

// Folds both outcomes into one string, the level's text when the policy accepts and the refusal
// text when it does not, so one EXPECT_EQ checks which outcome came and its exact wording. Without
// a third argument the program is judged by its text alone; tests that pass one add the file the
// text resolves to.
std::string level_or_error(std::string_view program, const Args& args,
                           const std::optional<ProgramFile>& resolved = std::nullopt) {
  Result<CommandRiskLevel> level = check_command_policy(program, args, resolved);
  return level ? std::string(command_risk_level_text(*level)) : level.error();
}

// The key is the text after the last slash, in lower case, with suffixes such as ".exe" and
// version numbers kept. Where that yields no usable name, as with a trailing slash that leaves
// nothing after it, the text comes back whole instead of an empty key.
TEST(ProgramKey, FinalComponentInLowerCase) {
  EXPECT_EQ(program_key("/usr/bin/Git"), "git");
  EXPECT_EQ(program_key("git.exe"), "git.exe");
  EXPECT_EQ(program_key("python3.12"), "python3.12");
  EXPECT_EQ(program_key("SUDO"), "sudo");
  EXPECT_EQ(program_key(""), "");
  EXPECT_EQ(program_key("/usr/bin/"), "/usr/bin/");
  EXPECT_EQ(program_key("/opt/\xff\xfe"), "/opt/\xff\xfe") << "a name that is no UTF-8 keeps the whole text";
}

// Maps a key to the name whose rules apply. A version tail is dropped ("perl5.36.0" gives "perl"),
// and so is a target prefix ("x86_64-linux-gnu-gcc-12" gives "gcc"). The rows that map to
// themselves guard against loose matching: "perlx" merely begins with a known name, "distcc"
// merely ends with one, and "gcc-ar-12" is a different tool.
TEST(ProgramKey, AliasesGetTheRulesOfWhatTheyAre) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dash", "sh"},       {"rbash", "bash"},     {"mksh", "sh"},     {"busybox", "sh"},
      {"bsd-csh", "csh"},   {"zsh-static", "zsh"}, {"nodejs", "node"}, {"perl5.36.0", "perl"},
      {"python3.11", "python"}, {"ruby3.1", "ruby"}, {"php8.2", "php"}, {"pip3", "pip"},
      {"git", "git"},       {"python3-config", "python3-config"}, {"perlx", "perlx"},
      {"vi", "vim"},        {"vim.basic", "vim"},  {"nvim", "vim"},    {"mawk", "awk"},
      {"gawk", "awk"},      {"ld-linux-x86-64.so.2", "ld.so"},
      {"cc", "gcc"},        {"c++", "gcc"},        {"g++-12", "gcc"},  {"x86_64-linux-gnu-gcc-12", "gcc"},
      {"clang", "gcc"},     {"clang++-14", "gcc"}, {"cpp", "gcc"},     {"gcc-ar-12", "gcc-ar-12"},
      {"clang-format", "clang-format"}, {"distcc", "distcc"}};
  for (const auto& [key, rules] : cases) EXPECT_EQ(rules_name(key), rules) << key;
}

// The refusal quotes the program's key, not the text as given and not the name its rules come
// from: "/usr/bin/SUDO" is reported as "sudo", while "dash" stays "dash" although it is refused
// under the rules of "sh".
TEST(CommandPolicy, ForbiddenProgramsNameTheirKey) {
  // The empty argument list shows that the name alone is enough for a refusal.
  for (std::string program : {"su", "sh", "zsh", "csh", "cmd", "env", "sudo", "doas", "init", "bash", "fish", "tcsh",
                              "pwsh", "eval", "chown", "xargs", "chroot", "reboot", "cmd.exe", "shutdown", "poweroff",
                              "powershell"})
    EXPECT_EQ(level_or_error(program, {}), "SECURITY_BLOCKED: Program '" + program +
                                               "' is forbidden by execution security policy");
  EXPECT_EQ(level_or_error("/usr/bin/SUDO", {"ls"}),
            "SECURITY_BLOCKED: Program 'sudo' is forbidden by execution security policy");
  EXPECT_EQ(level_or_error("dash", {"-c", "id"}),
            "SECURITY_BLOCKED: Program 'dash' is forbidden by execution security policy");
  EXPECT_EQ(level_or_error("/bin/busybox", {"sh"}),
            "SECURITY_BLOCKED: Program 'busybox' is forbidden by execution security policy");
  // Programs that start others in ways the rules do not follow.
  for (std::string program : {"setpriv", "unshare", "nsenter", "script", "fakeroot", "dbus-run-session", "run-parts",
                              "parallel", "strace", "ltrace", "systemd-run", "ld-linux-x86-64.so.2"})
    EXPECT_EQ(level_or_error(program, {"true"}), "SECURITY_BLOCKED: Program '" + program +
                                                     "' is forbidden by execution security policy");
}

// The grade depends on the program and, for some, on the arguments: "--version" brings python3
// down from high to low, and "npm run" is medium for "build" but high for "test" or for no script
// name. A program the table does not know, even an empty name, gets medium.
TEST(CommandPolicy, RiskTable) {
  struct Case {
    std::string program;
    Args args;
    std::string level;
  };
  const std::vector<Case> cases = {
      {"ls", {"-la"}, "low"},
      {"whoami", {}, "low"},
      {"rm", {"-rf", "build"}, "high"},
      {"chmod", {}, "high"},
      {"tsc", {}, "medium"},
      {"go", {"--version"}, "low"},
      {"rustc", {"main.rs"}, "medium"},
      {"python3", {"--version"}, "low"},
      {"python3", {"script.py"}, "high"},
      {"make", {}, "high"},
      {"npm", {"run", "build"}, "medium"},
      {"npm", {"run", "test"}, "high"},
      {"npm", {"run"}, "high"},
      {"npm", {"install"}, "high"},
      {"npm", {}, "high"},
      {"yarn", {"run", "typecheck"}, "medium"},
      {"cargo", {"build"}, "medium"},
      {"cargo", {"test"}, "high"},
      {"cargo", {}, "medium"},
      {"git.exe", {"-c", "x"}, "medium"},  // no git rule for another name
      {"", {}, "medium"},
      {"unknown-tool", {}, "medium"},
      {"cat", {"README"}, "medium"},
      // Versioned and aliased interpreters are graded as what they are.
      {"python3.11", {"script.py"}, "high"},
      {"nodejs", {"app.js"}, "high"},
      {"pip3.11", {"install", "x"}, "high"},
  };
  // The failure message carries just the program, so rows that share one, like those of npm, must
  // be told apart by the levels printed.
  for (const Case& c : cases) EXPECT_EQ(level_or_error(c.program, c.args), c.level) << c.program;
}

// Two separate checks: refused flags are looked for at every position, while the grade comes from
// the first argument. Hence "log" would be low by itself, yet "log -c=x" is refused.
TEST(CommandPolicy, GitFlagsAndGrades) {
  // Starts with the closing quote, so each expectation below supplies the flag right after the
  // opening one. The quoted flag is the whole argument, including a value joined to it.
  const std::string blocked = "' is forbidden by execution security policy";
  EXPECT_EQ(level_or_error("git", {"status"}), "low");
  EXPECT_EQ(level_or_error("/usr/bin/git", {"ls-remote", "origin"}), "low");
  EXPECT_EQ(level_or_error("git", {"push"}), "high");
  EXPECT_EQ(level_or_error("git", {"fetch"}), "medium");
  EXPECT_EQ(level_or_error("git", {}), "medium");
  // Subcommands are matched with their case, so "Status" misses the low grade of "status" and
  // falls back to medium.
  EXPECT_EQ(level_or_error("git", {"Status"}), "medium");
  EXPECT_EQ(level_or_error("git", {"--no-pager", "log"}), "medium") << "only the first argument grades";
  EXPECT_EQ(level_or_error("git", {"-C", "/x", "status"}), "SECURITY_BLOCKED: Flag '-C" + blocked);
  EXPECT_EQ(level_or_error("git", {"-c"}), "SECURITY_BLOCKED: Flag '-c" + blocked);
  EXPECT_EQ(level_or_error("git", {"log", "-ccore.pager=sh"}), "SECURITY_BLOCKED: Flag '-ccore.pager=sh" + blocked);
  EXPECT_EQ(level_or_error("git", {"log", "-c=x"}), "SECURITY_BLOCKED: Flag '-c=x" + blocked);
  EXPECT_EQ(level_or_error("git", {"log", "-C=/x"}), "SECURITY_BLOCKED: Flag '-C=/x" + blocked);
  EXPECT_EQ(level_or_error("git", {"fetch", "--upload-pack=touch x"}),
            "SECURITY_BLOCKED: Flag '--upload-pack=touch x" + blocked);
  EXPECT_EQ(level_or_error("git", {"status", "--work-tree"}), "SECURITY_BLOCKED: Flag '--work-tree" + blocked);
  // A bare "--git-dir" after "rev-parse" asks git to print its folder, so it is allowed. With
  // "=/x" it would choose the folder, and after another subcommand it is refused even bare.
  EXPECT_EQ(level_or_error("git", {"rev-parse", "--git-dir"}), "low");
  EXPECT_EQ(level_or_error("git", {"rev-parse", "--git-dir=/x"}), "SECURITY_BLOCKED: Flag '--git-dir=/x" + blocked);
  EXPECT_EQ(level_or_error("git", {"log", "--git-dir"}), "SECURITY_BLOCKED: Flag '--git-dir" + blocked);
  EXPECT_EQ(level_or_error("git", {"log", "--templatex"}), "low") << "only the flag itself or flag= is refused";
}

TEST(CommandPolicy, GhFlagsThenItsAllowList) {
  EXPECT_EQ(level_or_error("gh", {"pr", "list", "-R", "owner/repo"}), "low");
  EXPECT_EQ(level_or_error("gh", {"pr", "list", "-Rowner/repo"}),
            "SECURITY_BLOCKED: Compact or clustered shorthand flag '-Rowner/repo' is forbidden. Use separate "
            "canonical options.");
  // Long flags are compared without regard to case, and the refusal names the flag's fixed long
  // and short forms instead of the argument as typed.
  EXPECT_EQ(level_or_error("gh", {"auth", "status", "--SHOW-TOKEN"}),
            "SECURITY_BLOCKED: Flag '--show-token' / '-t' is forbidden");
  // The value is not weighed: "--web=false" is refused just like "--web".
  EXPECT_EQ(level_or_error("gh", {"pr", "view", "--web=false"}),
            "SECURITY_BLOCKED: Flag '--web' / '-w' is forbidden in authenticated mode");
  EXPECT_EQ(level_or_error("gh", {"repo", "clone", "x/y"}),
            "SECURITY_BLOCKED: The 'gh repo clone' command is not on the permitted allowlist");
  // The refusal joins "gh" and the first two command words with spaces. "--help" is no command
  // word, so both are empty and two spaces remain after "gh".
  EXPECT_EQ(level_or_error("gh", {"--help"}), "SECURITY_BLOCKED: The 'gh  ' command is not on the permitted allowlist");
  // Rule 1 runs over every argument before rule 2 looks at any.
  EXPECT_EQ(level_or_error("gh", {"--web", "-abc"}),
            "SECURITY_BLOCKED: Compact or clustered shorthand flag '-abc' is forbidden. Use separate canonical "
            "options.");
}

// Each name a program has, from its text, its resolved file and its content, is put through the
// policy. One refusal among them refuses the command; otherwise the highest level wins, so "ls"
// (low) resolving to python3.11 with a script (high) is high.
TEST(CommandPolicy, TheResolvedFileIsJudgedToo) {
  // A link with a harmless name that leads to a shell.
  EXPECT_EQ(level_or_error("/work/tools/ls", {}, std::filesystem::path("/usr/bin/bash")),
            "SECURITY_BLOCKED: Program 'bash' is forbidden by execution security policy");
  // The higher level of the two names.
  EXPECT_EQ(level_or_error("/work/tools/ls", {"x.py"}, std::filesystem::path("/usr/bin/python3.11")), "high");
  // The rules of git and gh apply to whatever resolves to the system's git or gh.
  EXPECT_EQ(level_or_error("/work/tools/vcs", {"-c", "x"}, ProgramFile("/usr/bin/git", {}, ToolIdentity::git)),
            "SECURITY_BLOCKED: Flag '-c' is forbidden by execution security policy");
  EXPECT_EQ(level_or_error("/work/tools/hub", {"api", "x"}, ProgramFile("/usr/bin/gh", {}, ToolIdentity::gh)),
            "SECURITY_BLOCKED: The 'gh api x' command is not on the permitted allowlist");
  // Text and file both grade "--version" as low, so judging two names does not raise the level by
  // itself.
  EXPECT_EQ(level_or_error("python3", {"--version"}, std::filesystem::path("/usr/bin/python3.11")), "low");
  // And the programs whose content the file has, whatever its name.
  EXPECT_EQ(level_or_error("./tool", {"-c", "id"}, ProgramFile("/work/tool", {"dash", "sh"})),
            "SECURITY_BLOCKED: Program 'dash' is forbidden by execution security policy");
  EXPECT_EQ(level_or_error("./tool", {"push"}, ProgramFile("/work/tool", {"git"}, ToolIdentity::git_copy)), "high");
  // The names are "tool" from the text, "copy" from the file and "mawk" from the content. "awk"
  // has the same rules as "mawk" and adds no fourth entry.
  const std::vector<ProgramName> names = judged_program_names("./tool", ProgramFile("/work/copy", {"mawk", "awk"}));
  ASSERT_EQ(names.size(), 3u) << "the text, the file, and awk once";
  EXPECT_EQ(names[2].key, "mawk");
  EXPECT_EQ(names[2].rules, "awk");
}

// git's and gh's rules go by what the file is: a program merely called git or gh is
// an ordinary program, whatever names it by, and a copy of either is that program.
TEST(CommandPolicy, GitAndGhRulesGoByWhatTheFileIs) {
  for (const char* text : {"./git", "git", "/work/tools/git"}) {
    const std::vector<ProgramName> names = judged_program_names(text, ProgramFile("/work/tools/git"));
    // Text and file both give the key "git", so they collapse into one entry.
    ASSERT_EQ(names.size(), 1u) << text;
    EXPECT_EQ(names[0].key, "git") << text;
    // Empty rules mean that no program's own rules apply, which is why "-c" passes below and the
    // grade is the default medium.
    EXPECT_EQ(names[0].rules, "") << text;
    EXPECT_EQ(level_or_error(text, {"-c", "x"}, ProgramFile("/work/tools/git")), "medium") << text;
  }
  EXPECT_EQ(level_or_error("./gh", {"api", "x"}, ProgramFile("/work/gh", {"gh"})), "medium")
      << "by content, of a gh that is not the system's";
  const std::vector<ProgramName> copy = judged_program_names("./g", ProgramFile("/work/g", {}, ToolIdentity::git_copy));
  // "g" comes from text and file alike, and the copy identity adds a second entry that carries
  // git's rules.
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[1].rules, "git");
  EXPECT_EQ(level_or_error("./h", {"api", "x"}, ProgramFile("/work/h", {}, ToolIdentity::gh_copy)),
            "SECURITY_BLOCKED: The 'gh api x' command is not on the permitted allowlist");
  // A name alone, with no file to judge (a text that may name a program), keeps its rules.
  EXPECT_EQ(judged_program_names("git", std::nullopt)[0].rules, "git");
}

}  // namespace
}  // namespace tessarune
