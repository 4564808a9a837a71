/*
 * Checks which folders are protected from file access, and how the settings of a workspace are
 * copied into a plain record. The first test points the environment at temporary folders, builds
 * the list with `of_current_user`, and asks of each path whether it lies in a protected place or
 * contains one. The second builds a `WorkspaceAuthority` from the permission settings for three
 * trust modes and compares its text fields.
 */
#include "mutation/protected_locations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mutation/workspace_authority.h"
#include "records/permission_config.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(ProtectedLocations, CoversTheProductFoldersAndTheGhConfigurationWhateverTheLinks) {
  TempFolder temp;
  fs::path home = temp.make_dir("home");
  fs::path config = temp.make_dir("elsewhere/config");
  // The configuration folder is reached through a link, so a place must be recognised both by the
  // linked path and by the real one.
  fs::create_directory_symlink(config, home / "config-link");
  temp.make_dir("elsewhere/config/tessarune/history");
  // This has to be set before the list is built, since the places derive from these variables. The
  // data and cache folders get no value, and the expected places then fall under `.local/share`
  // and `.cache` in the home folder.
  test::ScopedEnv env({{"HOME", home.string()},
                       {"XDG_CONFIG_HOME", (home / "config-link").string()},
                       {"XDG_DATA_HOME", std::nullopt},
                       {"XDG_CACHE_HOME", std::nullopt},
                       {"GH_CONFIG_DIR", (temp.path() / "gh-dir").string()}});
  const ProtectedLocations places = ProtectedLocations::of_current_user();

  struct Case {
    fs::path path;
    bool covered;
    bool holds = false;  // holds one of the places without being covered
  };
  // The `gh` folder is covered in three spots at once: under the configured folder, under
  // `.config` in the home folder and at `GH_CONFIG_DIR`. Matching goes by location and whole
  // components, so neither `tessarune-notes.txt` nor a project that happens to be called
  // `tessarune` is covered.
  const Case cases[] = {
      {config / "tessarune", true},
      {config / "tessarune" / "history" / "index.json", true},
      {home / "config-link" / "tessarune" / "config.json", true},
      {config / "halvorine" / "auth.token", true},
      {config / "gh" / "hosts.yml", true},
      {home / ".config" / "gh" / "hosts.yml", true},
      {temp.path() / "gh-dir" / "hosts.yml", true},
      {home / ".local" / "share" / "tessarune" / "webview" / "localstorage", true},
      {home / ".cache" / "tessarune" / "webview", true},
      {config, false, true},
      {home, false, true},
      {home / ".local", false, true},
      {fs::path("/"), false, true},
      {config / "tessarune-notes.txt", false},
      {home / ".local" / "share" / "other", false},
      {home / "project" / "tessarune", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(places.covers(c.path), c.covered) << c.path;
    // The wider question is also true for a parent: `/` is not protected itself, but acting on it
    // would reach the places below.
    EXPECT_EQ(places.covers_or_holds(c.path), c.covered || c.holds) << c.path;
  }
}

TEST(WorkspaceAuthority, CopiesThePolicyAndTheThreeMutatingPoliciesNeverGrantingRemoteMutation) {
  PermissionConfig permissions = default_permission_config();
  // Two policies are moved off their defaults and `create_directory` is left alone, so the record
  // must show `allow`, `deny` and the default `ask` side by side.
  permissions.set_policy(Capability::create_file, PermissionPolicy::allow);
  permissions.set_policy(Capability::run_command, PermissionPolicy::deny);
  for (TrustMode mode : {TrustMode::guarded, TrustMode::approve_for_me, TrustMode::full_access}) {
    WorkspaceAuthority authority =
        build_workspace_authority("ws_1", "project", mode, SandboxScope::allowed_roots, permissions);
    EXPECT_EQ(authority.workspace_id, "ws_1");
    EXPECT_EQ(authority.workspace_name, "project");
    EXPECT_EQ(authority.trust_mode, trust_mode_text(mode));
    EXPECT_EQ(authority.sandbox_scope, "allowed_roots");
    EXPECT_EQ(authority.permissions.create_file, "allow");
    EXPECT_EQ(authority.permissions.create_directory, "ask");
    EXPECT_EQ(authority.permissions.run_command, "deny");
    // Stays false even in `full_access` with `create_file` allowed; neither setting may switch it
    // on.
    EXPECT_FALSE(authority.remote_mutation_allowed);
  }
}

}  // namespace
}  // namespace tessarune
