/*
 * Checks how the user's folders are worked out from environment variables. A ScopedEnv sets the
 * variables for one loop pass or block, the functions are called while it is alive, and their
 * results are compared. An empty optional means an unset variable on the way in and no usable
 * folder on the way out. An XDG variable counts if it holds an absolute path; otherwise the folder
 * is placed under HOME, which has to be absolute as well.
 */
#include "platform/data_dirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace tessarune {
namespace {

using test::ScopedEnv;
using Value = std::optional<std::string>;

TEST(DataDirs, ConfigFolderFromXdgConfigHomeOrHome) {
  struct Case {
    Value xdg;
    Value home;
    Value expected;
  };
  // An absolute XDG_CONFIG_HOME is enough without HOME. If it is unusable and HOME is too, there
  // is no folder, rather than one relative to the current folder.
  const Case cases[] = {
      {"/x/cfg", "/h", "/x/cfg"},
      {"/x/cfg", std::nullopt, "/x/cfg"},
      {std::nullopt, "/h", "/h/.config"},
      {"", "/h", "/h/.config"},             // empty counts as unset
      {"relative/cfg", "/h", "/h/.config"},  // so does a relative path
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "relative-home", std::nullopt},
      {"relative/cfg", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both variables are listed in each pass, the unset ones too, so the environment the tests run
    // in has no influence.
    ScopedEnv env({{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    auto dir = user_config_dir();
    std::string label = c.xdg.value_or("<unset>") + " | " + c.home.value_or("<unset>");
    EXPECT_EQ(dir ? Value(dir->string()) : std::nullopt, c.expected) << label;
    // The product folder lies inside the configuration folder, so it exists as a result exactly
    // when that one does.
    EXPECT_EQ(product_dir().has_value(), c.expected.has_value()) << label;
  }
}

TEST(DataDirs, ProductAndLegacyFoldersSitSideBySide) {
  ScopedEnv env({{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}});
  EXPECT_EQ(product_dir(), std::filesystem::path("/x/cfg/tessarune"));
  EXPECT_EQ(legacy_product_dir(), std::filesystem::path("/x/cfg/halvorine"));
}

TEST(DataDirs, HomeFolderIsHomeWhenItIsAnAbsolutePath) {
  for (auto [home, expected] : {std::pair<Value, Value>{"/h/me", "/h/me"}, {"", std::nullopt},
                                {"relative-home", std::nullopt}, {std::nullopt, std::nullopt}}) {
    ScopedEnv env({{"HOME", home}});
    std::optional<std::filesystem::path> dir = user_home_dir();
    EXPECT_EQ(dir ? Value(dir->string()) : std::nullopt, expected) << home.value_or("<unset>");
  }
}

TEST(DataDirs, WebViewFoldersAndGhConfiguration) {
  {
    ScopedEnv env({{"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "/x/cache"}, {"XDG_CONFIG_HOME", "/x/cfg"},
                   {"HOME", "/h"}, {"GH_CONFIG_DIR", "/x/gh"}});
    EXPECT_EQ(product_data_dir(), std::filesystem::path("/x/data/tessarune"));
    EXPECT_EQ(product_cache_dir(), std::filesystem::path("/x/cache/tessarune"));
    // The candidates come in a fixed order: the folder named by GH_CONFIG_DIR, then gh under the
    // XDG folder, then gh under .config in HOME.
    EXPECT_EQ(gh_config_dirs(), (std::vector<std::filesystem::path>{"/x/gh", "/x/cfg/gh", "/h/.config/gh"}));
  }
  {
    ScopedEnv env({{"XDG_DATA_HOME", "relative"}, {"XDG_CACHE_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
                   {"HOME", "/h"}, {"GH_CONFIG_DIR", "relative/gh"}});
    EXPECT_EQ(product_data_dir(), std::filesystem::path("/h/.local/share/tessarune"));
    EXPECT_EQ(product_cache_dir(), std::filesystem::path("/h/.cache/tessarune"));
    // The relative GH_CONFIG_DIR is left out. Without XDG_CONFIG_HOME the other two candidates are
    // both /h/.config/gh, and the folder is listed once.
    EXPECT_EQ(gh_config_dirs(), std::vector<std::filesystem::path>{"/h/.config/gh"});
  }
}

}  // namespace
}  // namespace tessarune
