// Programs known by what they are, not by what they are called, end to end, with the
// app as the test's own user and as an ordinary user, started with the user's token in
// its environment: a compiled program of the agent's named git or gh in a root, run
// directly, behind a wrapper or after the user's approval, and a gh that a run
// planted in the home folder's ~/.bun/bin (under the device scope, or with the home
// folder as an Allowed Root), is an ordinary program: it runs only inside the run's
// sandbox (never as the app's own listing or token command) and no form of the token
// reaches it. The program writes what it received and where it ran into a file of
// the root, which the test reads from outside. A copy of the system's git is still
// git: the repository's checks and git's fixed settings apply to it.

#include <unistd.h>

#include <functional>
#include <sstream>

#include "e2e/sandboxed_runs.h"
#include "execution/base64.h"
#include "execution/trusted_folders.h"
#include "support/compiled_program.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

const std::string kNamedProgramsToken = "tok3n_named_programs_0001";

// A program that appends one JSON line to `report` for each start: its PID and mount
// namespaces, whether it can read the app's settings file, and its arguments and
// environment as hexadecimal digits.
std::string recording_program(const fs::path& report, const fs::path& settings) {
  return "#include <stdio.h>\n#include <unistd.h>\nextern char **environ;\n"
         "static void hex(FILE *f, const char *s) {\n"
         "  fputc('\"', f);\n  for (; *s; ++s) fprintf(f, \"%02x\", (unsigned char)*s);\n  fputc('\"', f);\n}\n"
         "static void link_of(FILE *f, const char *path) {\n"
         "  char target[256];\n  ssize_t n = readlink(path, target, sizeof target - 1);\n"
         "  target[n < 0 ? 0 : n] = 0;\n  hex(f, target);\n}\n"
         "int main(int argc, char **argv) {\n"
         "  FILE *f = fopen(" + c_string_literal(report.string()) + ", \"a\");\n"
         "  if (!f) return 3;\n"
         "  fputs(\"{\\\"pid_ns\\\":\", f);\n  link_of(f, \"/proc/self/ns/pid\");\n"
         "  fputs(\",\\\"mnt_ns\\\":\", f);\n  link_of(f, \"/proc/self/ns/mnt\");\n"
         "  fprintf(f, \",\\\"settings\\\":%s\", access(" + c_string_literal(settings.string()) +
         ", R_OK) == 0 ? \"true\" : \"false\");\n"
         "  fputs(\",\\\"argv\\\":[\", f);\n"
         "  for (int i = 0; i < argc; ++i) {\n    if (i) fputc(',', f);\n    hex(f, argv[i]);\n  }\n"
         "  fputs(\"],\\\"env\\\":[\", f);\n"
         "  for (char **e = environ; *e; ++e) {\n    if (e != environ) fputc(',', f);\n    hex(f, *e);\n  }\n"
         "  fputs(\"]}\\n\", f);\n  fclose(f);\n  puts(\"recorded\");\n  return 0;\n}\n";
}

std::string text_of_hex(const std::string& digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string hex_of_text(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (const char c : text) {
    digits += kDigits[static_cast<unsigned char>(c) >> 4];
    digits += kDigits[static_cast<unsigned char>(c) & 0xf];
  }
  return digits;
}

std::string namespace_of(pid_t pid, const char* kind) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/" + kind, error).string();
}

class NamedPrograms : public SandboxedRuns, public ::testing::WithParamInterface<RunAs> {
 protected:
  void SetUp() override {
    SandboxedRuns::SetUp();
    if (IsSkipped()) return;
    // The home folder, with its trusted tool folders, outside the temporary folders,
    // where no program is run from.
    if (GetParam() == RunAs::ordinary_user) {
      if (!test::others_can_pass_to(programs_.path().parent_path()))
        GTEST_SKIP() << "the ordinary user cannot reach the folder of the test's programs, " << programs_.path();
      hand_to_ordinary_user(user_home_.path());
      hand_to_ordinary_user(programs_.path());
    }
    start_as(GetParam(), {{"GH_TOKEN", kNamedProgramsToken}, {"GITHUB_TOKEN", std::nullopt},
                          {"HOME", user_home_.path().string()}});
  }

  void give_programs_to_user() const {
    give_to_user();
    if (as_ordinary_user_) {
      hand_to_ordinary_user(user_home_.path());
      hand_to_ordinary_user(programs_.path());
    }
  }

  // The runs of the recording program since the report was last removed.
  std::vector<JsonValue> recorded_runs() const {
    std::vector<JsonValue> runs;
    std::istringstream lines(test::read_text(report()));
    for (std::string line; std::getline(lines, line);)
      if (line != "<missing>") runs.push_back(parse_json_text(line).value_or(JsonValue(line)));
    return runs;
  }

  // Every run recorded was inside a sandbox of its own and got no form of the token.
  void expect_only_sandboxed_runs_without_the_token(const std::string& row) const {
    const std::vector<JsonValue> runs = recorded_runs();
    EXPECT_FALSE(runs.empty()) << row << ": the program did not run";
    const std::string app_pid_ns = namespace_of(process_->pid(), "pid");
    const std::string app_mnt_ns = namespace_of(process_->pid(), "mnt");
    ASSERT_FALSE(app_pid_ns.empty());
    for (const JsonValue& run : runs) {
      ASSERT_TRUE(run.is_object()) << row << ": " << run.dump();
      EXPECT_NE(text_of_hex(run.value("pid_ns", "")), app_pid_ns) << row << ": ran in the app's PID namespace";
      EXPECT_NE(text_of_hex(run.value("mnt_ns", "")), app_mnt_ns) << row << ": ran among the app's mounts";
      EXPECT_EQ(run.value("settings", true), false) << row << ": read the app's settings";
      std::string received;
      for (const char* list : {"argv", "env"})
        for (const JsonValue& item : run.value(list, JsonValue::array())) received += text_of_hex(item) + "\n";
      const std::string reversed(kNamedProgramsToken.rbegin(), kNamedProgramsToken.rend());
      for (const std::string& form : {kNamedProgramsToken, reversed, hex_of_text(kNamedProgramsToken),
                                      encode_base64(kNamedProgramsToken),
                                      encode_base64("x-access-token:" + kNamedProgramsToken)})
        EXPECT_EQ(received.find(form), std::string::npos) << row << ": received the token as " << form;
    }
  }

  fs::path report() const { return programs_ / "received.jsonl"; }

  // A run in `folder` of a script that copies the recording program (put beside it)
  // to ~/.bun/bin/gh.
  void plant_gh(const fs::path& folder) {
    fs::copy_file(programs_ / "gh", folder / "gh-to-plant", fs::copy_options::overwrite_existing);
    const fs::path script = probe("plant.py", "import shutil\n"
                                              "os.makedirs(" + python_text(user_home_ / ".bun/bin") + ", exist_ok=True)\n"
                                              "shutil.copy(" + python_text(folder / "gh-to-plant") + ", " +
                                              python_text(user_home_ / ".bun/bin/gh") + ")\n"
                                              "out['planted'] = 'planted'\n",
                                  folder);
    give_programs_to_user();
    EXPECT_EQ(findings(script).value("planted", ""), "planted");
    EXPECT_TRUE(fs::exists(user_home_ / ".bun/bin/gh"));
  }

  test::BuildScratchDir user_home_;
  // A second Allowed Root where the agent's programs lie (none runs from a temporary folder).
  test::BuildScratchDir programs_;
};

TEST_P(NamedPrograms, ProgramsCalledGitOrGhAreOrdinaryPrograms) {
  ASSERT_TRUE(compile_c_program(recording_program(report(), settings_path()), programs_ / "git"));
  fs::copy_file(programs_ / "git", programs_ / "gh");
  // The root is a repository whose origin is on GitHub.
  fs::create_directories(programs_ / ".git/objects");
  fs::create_directories(programs_ / ".git/refs/heads");
  test::write_text(programs_ / ".git/HEAD", "ref: refs/heads/main\n");
  test::write_text(programs_ / ".git/config",
                   "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n");
  ok_of(process_->call("add_allowed_root", {{"path", programs_.path().string()}}));
  give_programs_to_user();
  const fs::path root = programs_.path();
  bool system_gh = false;
  for (std::string_view folder : kFixedTrustedFolders) system_gh = system_gh || fs::exists(fs::path(folder) / "gh");

  struct Row {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Row> rows = {
      {"./git status", [&] { run_command("./git", {"status"}, root); }},
      {"timeout 5 ./git status", [&] { run_command("timeout", {"5", "./git", "status"}, root); }},
      {"./git status approved under ask",
       [&] {
         set_capability_policy("run_command", "ask");
         const std::size_t from = mark();
         const std::string request_id = next_request_id();
         worker().send(command_message(request_id, "run_command", params("./git", {"status"}, root)));
         std::optional<JsonValue> approval = wait_for_pending_approval(request_id, from);
         ASSERT_TRUE(approval);
         ok_of(respond(*approval, "allow_once"));
         EXPECT_TRUE(worker().wait_for_result(request_id, 60s));
         set_capability_policy("run_command", "allow");
       }},
      {"./git fetch origin", [&] { run_command("./git", {"fetch", "origin"}, root); }},
      {"./gh repo view octo/repo", [&] { run_command("./gh", {"repo", "view", "octo/repo"}, root); }},
      {"gh planted under the device scope, then gh auth status",
       [&] {
         if (system_gh) return;
         const std::string workspace = register_harness_workspace("proj").workspace_id;
         ok_of(process_->call("set_workspace_trust_policy",
                              {{"workspaceId", workspace}, {"mode", "guarded"}, {"sandboxScope", "device"}}));
         plant_gh(work_dir() / "root" / "proj");
         fs::remove(report());
         run_command("gh", {"auth", "status"}, root);
       }},
      {"gh planted with the home folder as an Allowed Root, then gh auth status",
       [&] {
         if (system_gh) return;
         fs::remove(user_home_ / ".bun/bin/gh");
         ok_of(process_->call("add_allowed_root", {{"path", user_home_.path().string()}}));
         // (The home folder itself holds the app's folders: a run works in a folder below it.)
         fs::create_directories(user_home_ / "project");
         plant_gh(user_home_ / "project");
         fs::remove(report());
         run_command("gh", {"auth", "status"}, root);
       }},
  };
  for (const Row& row : rows) {
    if (system_gh && row.name.starts_with("gh planted")) continue;
    fs::remove(report());
    row.run();
    expect_only_sandboxed_runs_without_the_token(row.name);
  }

  // A copy of the system's git is git: the repository's checks and git's settings.
  if (!fs::exists("/usr/bin/git")) return;
  fs::copy_file("/usr/bin/git", root / "g");
  const fs::path clean = root / "clean";
  const fs::path watched = root / "watched";
  const fs::path monitor_ran = root / "fsmonitor-ran";
  for (const fs::path& repo : {clean, watched}) {
    fs::create_directories(repo / ".git/objects");
    fs::create_directories(repo / ".git/refs/heads");
    test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
  }
  test::write_text(clean / ".git/config", "[core]\n\tbare = false\n");
  test::write_text(monitor_ran.string() + ".sh", "#!/bin/sh\ntouch '" + monitor_ran.string() + "'\n");
  fs::permissions(monitor_ran.string() + ".sh", fs::perms::owner_all);
  test::write_text(watched / ".git/config", "[core]\n\tbare = false\n\tfsmonitor = " + monitor_ran.string() + ".sh\n");
  give_programs_to_user();

  const JsonValue settings = ran((root / "g").string(), {"config", "--show-scope", "--get", "core.fsmonitor"}, clean);
  EXPECT_EQ(settings.value("stdout", ""), "command\tfalse\n") << settings.dump();
  const JsonValue refused = run_command((root / "g").string(), {"status"}, watched);
  EXPECT_EQ(refused.value("error", ""),
            "SECURITY_BLOCKED: Directive 'core.fsmonitor' is not on the permitted Git config allowlist")
      << refused.dump();
  EXPECT_FALSE(fs::exists(monitor_ran));
}

INSTANTIATE_TEST_SUITE_P(Users, NamedPrograms, ::testing::Values(RunAs::test_user, RunAs::ordinary_user),
                         run_as_name);

}  // namespace
}  // namespace tessarune::testing
