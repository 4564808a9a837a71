// git and gh through run_command with the user's token: the authenticated shapes of
// the system's git and the system's gh get the token through their environment only,
// a copy of either gets their checks and settings but never the token, and a program
// merely named git or gh gets neither; every git run gets git's restrictions, a
// repository whose configuration or layout is refused never starts git, and no form
// of the token shows in a result, an activity entry or the journal. The token goes
// to the trusted files alone, so the git and gh that print what they were given are
// stand-ins shown where the system's are looked for (support/trusted_stand_ins.h).

#include <gtest/gtest.h>

#include "execution/base64.h"
#include "execution/run_command_workspace.h"
#include "execution/runner/sandbox_paths.h"
#include "support/scoped_env.h"
#include "support/trusted_stand_ins.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::trace_of;

const std::string kToken = "ghp_run_command_credentials_0001";
const std::string kConfig =
    "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n";
// A git that prints its environment and arguments; it answers the configuration
// listings of the run's checks with an empty configuration.
const std::string kPrintingGit =
    "#!/bin/sh\n[ \"$1\" = config ] && exit 0\n/usr/bin/env | LC_ALL=C /usr/bin/sort; echo \"args: $*\"\n";

class RunCommandCredentials : public test::RunCommandWorkspace {
 protected:
  fs::path repo = work / "repo";
  test::ScopedEnv env{{"HOME", (build / "home").string()}, {"GH_TOKEN", kToken}, {"GITHUB_TOKEN", std::nullopt}};

  void SetUp() override {
    RunCommandWorkspace::SetUp();
    if (std::optional<std::string> why = testing::stand_ins_unavailable()) GTEST_SKIP() << *why;
    stand_ins.emplace(test::program_scratch_base());
    fs::create_directories(repo / ".git/objects");
    fs::create_directories(repo / ".git/refs/heads");
    test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
    test::write_text(repo / ".git/config", kConfig);
  }

  static JsonValue params(const std::string& command, std::vector<std::string> args, const fs::path& cwd) {
    return JsonValue{{"command", command}, {"args", args}, {"cwd", cwd.string()}};
  }
  // The stand-ins, root's own (outside the build folder's scratch, which may be someone else's).
  // Made once the test knows it can show them (making them needs root).
  std::optional<testing::StandInPrograms> stand_ins;
  std::string stdout_of(const JsonValue& envelope) {
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    return envelope.value("result", JsonValue::object()).value("stdout", "");
  }
  // Everything the calls left: activity entries and journal rows.
  std::string everything_written() {
    std::string all;
    for (const auto& [kind, message] : trace_of(*page).activities) all += kind + ": " + message + "\n";
    for (const JournalEvent& event : journal()) all += event.summary + "\n";
    return all;
  }
  static void expect_no_token_form(const std::string& text) {
    for (const std::string& form : {kToken, encode_base64(kToken), encode_base64("x-access-token:" + kToken)})
      EXPECT_EQ(text.find(form), std::string::npos) << text;
  }
};

TEST_F(RunCommandCredentials, AnAuthenticatedFetchGetsTheTokenInItsEnvironmentOnly) {
  stand_ins->add("git", kPrintingGit);
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    const std::string out = stdout_of(call("run_command", params("git", {"fetch", "origin"}, repo)));
    EXPECT_NE(out.find("GIT_CONFIG_VALUE_0=AUTHORIZATION: basic [REDACTED_GITHUB_AUTH_HEADER]\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("GIT_CONFIG_COUNT=9\n"), std::string::npos);
    EXPECT_NE(out.find("GIT_ALLOW_PROTOCOL=https\n"), std::string::npos);
    EXPECT_NE(out.find("GIT_CEILING_DIRECTORIES=" + build.path().string() + "\n"), std::string::npos);
    EXPECT_NE(out.find("GIT_CONFIG_PARAMETERS=" + test::kGitCommandScope + "\n"), std::string::npos);
    EXPECT_EQ(out.find("GH_TOKEN"), std::string::npos);
    EXPECT_TRUE(out.ends_with("args: fetch origin\n"));
    expect_no_token_form(out);
    expect_no_token_form(everything_written());
  });
}

// The token goes by what the program is: not to a copy of the system's git (which
// keeps git's checks and settings), nor to a program that is merely called git.
TEST_F(RunCommandCredentials, OnlyTheSystemsGitItselfGetsTheToken) {
  const fs::path trusted = stand_ins->add("git", kPrintingGit);
  const fs::path named = build.make_program("tools/git", kPrintingGit + "# another program of that name\n");
  const fs::path copy = build.make_program("tools/copy", kPrintingGit);
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    struct Case {
      std::string command;
      bool token;
      bool git_settings;
    };
    for (const Case& c : {Case{"git", true, true}, Case{trusted.string(), true, true},
                          Case{copy.string(), false, true}, Case{named.string(), false, false}}) {
      const std::string out = stdout_of(call("run_command", params(c.command, {"fetch", "origin"}, repo)));
      EXPECT_EQ(out.find("GIT_CONFIG_VALUE_0=AUTHORIZATION") != std::string::npos, c.token) << c.command << "\n" << out;
      EXPECT_EQ(out.find("GIT_CONFIG_PARAMETERS=" + test::kGitCommandScope + "\n") != std::string::npos,
                c.git_settings)
          << c.command << "\n" << out;
      EXPECT_TRUE(out.ends_with("args: fetch origin\n")) << c.command << "\n" << out;
      expect_no_token_form(out);
    }
  });
}

TEST_F(RunCommandCredentials, APlainGitRunHasNoTokenButGitsRestrictions) {
  stand_ins->add("git", kPrintingGit);
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    const std::string out = stdout_of(call("run_command", params("git", {"status"}, repo)));
    EXPECT_EQ(out.find("GIT_CONFIG_COUNT"), std::string::npos);
    EXPECT_NE(out.find("GIT_CONFIG_GLOBAL=" + std::string(kSandboxEmptyGitConfig) + "\n"), std::string::npos);
    EXPECT_NE(out.find("GIT_CEILING_DIRECTORIES=" + build.path().string() + "\n"), std::string::npos);
    EXPECT_NE(out.find("GIT_CONFIG_PARAMETERS=" + test::kGitCommandScope + "\n"), std::string::npos);
    EXPECT_EQ(out.find("GH_TOKEN"), std::string::npos);
  });
}

TEST_F(RunCommandCredentials, ARefusedRepositoryNeverStartsGit) {
  // Inside the root, where a git that started anyway could write it.
  const fs::path marker = work / "git-ran";
  const fs::path git = stand_ins->add("git", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const fs::path config = repo / ".git/config";
  const std::vector<Case> cases = {
      {"fsmonitor", [&] { test::write_text(config, kConfig + "[core]\n\tfsmonitor = /bin/evil\n"); },
       "SECURITY_BLOCKED: Directive 'core.fsmonitor' is not on the permitted Git config allowlist at line 6"},
      {"header with a directive", [&] { test::write_text(config, kConfig + "[core] sshCommand = evil\n"); },
       "SECURITY_BLOCKED: Section header '[core] sshCommand = evil' has text after its closing ']' at line 5"},
      {"second remote",
       [&] { test::write_text(config, kConfig + "[remote \"mirror\"]\n\turl = https://github.com/a/b\n"); },
       "SECURITY_BLOCKED: Remote section '[remote \"mirror\"]' is forbidden; only 'origin' is permitted at line 6"},
      {"origin elsewhere",
       [&] { test::write_text(config, "[remote \"origin\"]\n\turl = https://example.com/octo/hello.git\n"); },
       "SECURITY_BLOCKED: Remote URL 'https://example.com/octo/hello.git' is not a valid https://github.com "
       "repository at line 2"},
      {"linked config",
       [&] {
         test::write_text(work / "elsewhere-config", kConfig);
         fs::remove(config);
         fs::create_symlink(work / "elsewhere-config", config);
       },
       "SECURITY_BLOCKED: Git configuration file " + config.string() + " cannot be a symlink"},
  };
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    for (const Case& c : cases) {
      fs::remove(config);
      c.arrange();
      page = std::make_shared<testing::RecordingPageEvents>();
      EXPECT_EQ(error_of(call("run_command", params(git.string(), {"fetch", "origin"}, repo))), c.error) << c.name;
      EXPECT_EQ(trace_of(*page).activities.back().second, "Security blocked: " + c.error) << c.name;
      EXPECT_FALSE(fs::exists(marker)) << c.name;
    }
  });
}

TEST_F(RunCommandCredentials, GhGetsTheTokenAndAPrivateFolderThatGoesWithTheRun) {
  // Inside the root: nothing else is writable for the run.
  const fs::path seen = repo / "gh-config-dir";
  stand_ins->add("gh", "#!/bin/sh\necho \"token=$GH_TOKEN prompt=$GH_PROMPT_DISABLED notifier=$GH_NO_UPDATE_NOTIFIER\"\n"
                      "echo \"$GH_CONFIG_DIR\" > '" + seen.string() + "'\ntouch \"$GH_CONFIG_DIR/hosts.yml\"\n"
                      "printf '%s' \"$GH_TOKEN\" | base64\n");
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    const std::string out = stdout_of(call("run_command", params("gh", {"pr", "list"}, repo)));
    EXPECT_TRUE(out.starts_with("token=[REDACTED_GITHUB_TOKEN] prompt=1 notifier=1\n")) << out;
    EXPECT_NE(out.find("[REDACTED_GITHUB_TOKEN_BASE64]"), std::string::npos) << out;
    const std::string folder(test::read_text(seen).substr(0, test::read_text(seen).size() - 1));
    EXPECT_TRUE(fs::path(folder).filename().string().starts_with("tessarune_gh_")) << folder;
    EXPECT_FALSE(fs::exists(folder));
    expect_no_token_form(everything_written());

    // Known from now on: a later run that was not handed the token does not show it.
    const fs::path echo = build.make_program("tools/echo-token", "#!/bin/sh\necho " + kToken + "\n");
    EXPECT_EQ(stdout_of(call("run_command", params(echo.string(), {}, repo))), "[REDACTED_GITHUB_TOKEN]\n");
  });
}

// A copy of the system's gh keeps gh's allow-list but gets no token; a gh in a trusted
// folder of the home folder (where any program may have put it) is an ordinary
// program.
TEST_F(RunCommandCredentials, OnlyTheSystemsGhItselfGetsTheToken) {
  const std::string printing = "#!/bin/sh\necho \"token=$GH_TOKEN config=$GH_CONFIG_DIR\"\n";
  stand_ins->add("gh", printing);
  const fs::path copy = build.make_program("tools/copy", printing);
  const fs::path home_gh = build.make_program("home/.cargo/bin/gh", printing + "# planted\n");
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    EXPECT_EQ(stdout_of(call("run_command", params(copy.string(), {"pr", "list"}, repo))), "token= config=\n");
    EXPECT_EQ(error_of(call("run_command", params(copy.string(), {"api", "user"}, repo))),
              "SECURITY_BLOCKED: The 'gh api user' command is not on the permitted allowlist");
    EXPECT_EQ(stdout_of(call("run_command", params(home_gh.string(), {"api", "user"}, repo))), "token= config=\n");
  });
}

}  // namespace
}  // namespace tessarune
