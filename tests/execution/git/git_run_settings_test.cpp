// What every git run starts with besides its environment's fixed settings: the
// options that keep the diff subcommands to git's own diff, and the settings that
// leave each filter and diff driver of the repository's configuration no command,
// in git's own quoting.

#include <gtest/gtest.h>

#include "execution/git/git_diff_arguments.h"
#include "execution/git/git_driver_settings.h"
#include "execution/git/git_environment.h"

namespace tessarune {
namespace {

using Args = std::vector<std::string>;

TEST(GitRunSettings, TheDiffSubcommandsGetGitsOwnDiff) {
  const std::vector<std::pair<Args, Args>> cases = {
      {{"diff"}, {"diff", "--no-ext-diff", "--no-textconv"}},
      {{"log", "-p", "--", "a.txt"}, {"log", "--no-ext-diff", "--no-textconv", "-p", "--", "a.txt"}},
      {{"--no-pager", "show", "HEAD"}, {"--no-pager", "show", "--no-ext-diff", "--no-textconv", "HEAD"}},
      {{"blame", "a.txt"}, {"blame", "--no-ext-diff", "--no-textconv", "a.txt"}},
      {{"status", "--short"}, {"status", "--short"}},
      {{"fetch", "origin"}, {"fetch", "origin"}},
      {{"--version"}, {"--version"}},
      {{}, {}},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(git_arguments_without_diff_programs(args), expected);
}

TEST(GitRunSettings, EachDriverOfTheListingLosesItsCommands) {
  using namespace std::string_literals;
  const std::string listing =
      "filter.lfs.clean\ngit-lfs clean -- %f\0filter.lfs.required\0"
      "diff.a.b.textconv\nexiftool\0diff.a.b.command\nx\0"
      "filter.lfs.smudge\ngit-lfs smudge\0core.pager\nless\0not a key\0"s;
  const std::vector<GitConfigSetting> settings = git_driver_settings_from_listing(listing);
  std::vector<std::string> shown;
  for (const GitConfigSetting& setting : settings) shown.push_back(setting.key + "=" + setting.value);
  EXPECT_EQ(shown, (Args{"filter.lfs.clean=", "filter.lfs.smudge=", "filter.lfs.process=", "filter.lfs.required=false",
                         "diff.a.b.command=", "diff.a.b.textconv="}));
  EXPECT_TRUE(git_driver_settings_from_listing("").empty());
}

TEST(GitRunSettings, SettingsAreAddedInGitsQuoting) {
  ChildEnvironment env;
  add_git_config_parameters(env, {{"filter.it's!.clean", ""}, {"core.pager", "cat"}});
  EXPECT_EQ(env["GIT_CONFIG_PARAMETERS"], R"('filter.it'\''s'\!'.clean'='' 'core.pager'='cat')");
  add_git_config_parameters(env, {{"diff.x.textconv", ""}});
  EXPECT_TRUE(env["GIT_CONFIG_PARAMETERS"].ends_with(R"('core.pager'='cat' 'diff.x.textconv'='')"));
}

}  // namespace
}  // namespace tessarune
