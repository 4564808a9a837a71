// Finding the user's GitHub token, the private gh folder, and the forms of the
// token that never show in output.

#include "execution/github/github_token.h"

#include <gtest/gtest.h>

#include "execution/base64.h"
#include "execution/execution_test_support.h"
#include "execution/github/gh_config_dir.h"
#include "execution/github/github_credentials.h"
#include "execution/trusted_folders.h"
#include "support/scoped_env.h"
#include "support/trusted_stand_ins.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

TEST(GithubToken, Plausibility) {
  EXPECT_FALSE(is_plausible_github_token(std::string(9, 'a')));
  EXPECT_TRUE(is_plausible_github_token(std::string(10, 'a')));
  EXPECT_TRUE(is_plausible_github_token(std::string(512, 'a')));
  EXPECT_FALSE(is_plausible_github_token(std::string(513, 'a')));
  EXPECT_FALSE(is_plausible_github_token("ghp_abc def0123"));
  EXPECT_FALSE(is_plausible_github_token("ghp_abc\x01" "def0123"));
  EXPECT_FALSE(is_plausible_github_token("ghp_abc\xc2\x85" "def0123"));
  EXPECT_FALSE(is_plausible_github_token("ghp_abc\xe2\x80\x83" "def0123"));
}

TEST(GithubToken, TheHostsFileBlockOfTheGithubHost) {
  EXPECT_EQ(github_token_in_hosts_file("github.com:\n    user: octo\n    oauth_token: \"gho_quoted_token\"\n"),
            "gho_quoted_token");
  EXPECT_EQ(github_token_in_hosts_file("GitHub.COM:\r\n  token: 'single_quoted_1'\r\n"), "single_quoted_1");
  EXPECT_EQ(github_token_in_hosts_file("enterprise.example:\n  oauth_token: other_host_token\n"), std::nullopt);
  // An indented host line neither opens nor closes a block; an empty value is passed over.
  EXPECT_EQ(github_token_in_hosts_file("github.com:\n  oauth_token:\n  nested.example:\n  oauth_token: gho_second_1\n"),
            "gho_second_1");
  EXPECT_EQ(github_token_in_hosts_file("other.example:\n  github.com:\n  oauth_token: not_ours_123\n"), std::nullopt);
}

class TokenSources : public ::testing::Test {
 protected:
  // Programs are trusted only outside the temporary folders: the home folder, with
  // its trusted ".cargo/bin", lives in the build folder.
  test::BuildScratchDir home;
  test::ScopedEnv env{{"HOME", home.path().string()}, {"GH_TOKEN", std::nullopt}, {"GITHUB_TOKEN", std::nullopt}};

  void hosts_file(const std::string& text) const { test::write_text(home.make_dir(".config/gh") / "hosts.yml", text); }
  static bool system_gh_exists() {
    for (std::string_view folder : kFixedTrustedFolders)
      if (fs::exists(fs::path(folder) / "gh")) return true;
    return false;
  }
};

// The system's gh, the last source, is a stand-in here (support/trusted_stand_ins.h).
TEST_F(TokenSources, InTheirOrder) {
  // Nothing anywhere: none (a gh in the trusted system folders is not signed in here).
  if (!system_gh_exists()) EXPECT_EQ(discover_github_token(), std::nullopt);
  if (std::optional<std::string> why = testing::stand_ins_unavailable()) GTEST_SKIP() << *why;
  const testing::StandInPrograms stand_ins(test::program_scratch_base());
  stand_ins.add("gh", "#!/bin/sh\n[ \"$*\" = 'auth token --hostname github.com' ] && echo '  gho_from_program_1  '\n");
  testing::with_stand_ins_shown(stand_ins.folder(), [&] {
    EXPECT_EQ(discover_github_token(), "gho_from_program_1");
    hosts_file("github.com:\n  oauth_token: short\n");
    EXPECT_EQ(discover_github_token(), "gho_from_program_1") << "an implausible file token moves on";
    hosts_file("github.com:\n  oauth_token: gho_from_hosts_file\n");
    EXPECT_EQ(discover_github_token(), "gho_from_hosts_file");
    test::ScopedEnv github{{"GITHUB_TOKEN", "  ghp_from_github_token\n"}};
    EXPECT_EQ(discover_github_token(), "ghp_from_github_token");
    test::ScopedEnv blank{{"GH_TOKEN", "   "}};
    EXPECT_EQ(discover_github_token(), "ghp_from_github_token");
    test::ScopedEnv gh{{"GH_TOKEN", "ghp_from_gh_token_var"}};
    EXPECT_EQ(discover_github_token(), "ghp_from_gh_token_var");
  });
}

TEST_F(TokenSources, AGhThatIsNotSignedInGivesNone) {
  if (std::optional<std::string> why = testing::stand_ins_unavailable()) GTEST_SKIP() << *why;
  const testing::StandInPrograms stand_ins(test::program_scratch_base());
  stand_ins.add("gh", "#!/bin/sh\necho gho_printed_but_failed; exit 1\n");
  testing::with_stand_ins_shown(stand_ins.folder(), [&] { EXPECT_EQ(discover_github_token(), std::nullopt); });
}

// The token command runs outside any sandbox, with the app's own environment: never
// with a gh that a program may have put in a trusted folder of the home folder.
TEST_F(TokenSources, AGhOfTheHomeFolderIsNeverRun) {
  const fs::path ran = home / "home-gh-ran";
  home.make_program(".cargo/bin/gh", "#!/bin/sh\ntouch '" + ran.string() + "'\necho gho_from_a_planted_gh\n");
  home.make_program(".bun/bin/gh", "#!/bin/sh\ntouch '" + ran.string() + "'\necho gho_from_a_planted_gh\n");
  const std::optional<std::string> token = discover_github_token();
  if (!system_gh_exists()) EXPECT_EQ(token, std::nullopt);
  EXPECT_NE(token, "gho_from_a_planted_gh");
  EXPECT_FALSE(fs::exists(ran));
}

TEST(GhConfigDir, PrivateAndGoneWithItsOwner) {
  std::optional<GhConfigDir> first = GhConfigDir::create();
  std::optional<GhConfigDir> second = GhConfigDir::create();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path(), second->path());
  EXPECT_TRUE(first->path().filename().string().starts_with("tessarune_gh_"));
  EXPECT_EQ(first->path().filename().string().size(), 13u + 36u);
  EXPECT_EQ(fs::status(first->path()).permissions() & fs::perms::all, fs::perms::owner_all);
  const fs::path kept = first->path();
  test::write_text(kept / "hosts.yml", "written by gh");
  first.reset();
  EXPECT_FALSE(fs::exists(kept));
}

TEST(GithubCredentials, EveryFormIsReplacedHeaderFirst) {
  const std::string token = "ghp_redaction_test_token";
  const std::string header = encode_base64("x-access-token:" + token);
  const std::string text = "Authorization: basic " + header + "\nraw " + token + " twice " + token + "\nb64 " +
                           encode_base64(token) + "\nsplit ghp_redaction_test\n_token\n";
  EXPECT_EQ(redact_github_credentials(text, {"  " + token + "\n"}),
            "Authorization: basic [REDACTED_GITHUB_AUTH_HEADER]\nraw [REDACTED_GITHUB_TOKEN] twice "
            "[REDACTED_GITHUB_TOKEN]\nb64 [REDACTED_GITHUB_TOKEN_BASE64]\nsplit ghp_redaction_test\n_token\n");
  EXPECT_EQ(redact_github_credentials(text, {}), text);
  EXPECT_EQ(redact_github_credentials("abc1234 abc1234", {"abc1234"}), "abc1234 abc1234") << "shorter than 8 bytes";
}

}  // namespace
}  // namespace tessarune
