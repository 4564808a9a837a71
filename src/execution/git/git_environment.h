#pragma once
// The environments git runs with. Both ignore the user's global and system git
// configuration (they name an empty read-only file of the sandbox's own, never a
// device such as /dev/null, which a "git config --global" would replace) and never prompt; both keep git inside the run's Allowed Root (it
// never looks for a repository above it) and away from bare repositories it was not
// pointed at; and both give git, as command-scope configuration (the scope that
// every repository file yields to), settings under which it starts none of the
// programs a repository's configuration may name: no fsmonitor, hooks, pager,
// editor, external diff, credential helper, askpass or signing program of the
// repository's choosing, no "ext::" transport. The authenticated one also hands the
// GitHub token to git's web transport for the GitHub host only, through command-scope
// configuration, never on the command line.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execution/runner/child_env.h"

namespace tessarune {

// One command-scope setting: the key as git writes it ("core.pager",
// "filter.<name>.clean") and its value.
struct GitConfigSetting {
  std::string key;
  std::string value;
};

// `allowed_root` is the canonical Allowed Root that holds the run's working
// directory; git stops its search for a repository below its parent.
ChildEnvironment build_plain_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                     const std::filesystem::path& allowed_root);

// The environment of the app's own git runs that read a repository's configuration
// outside the agent's sandbox: no global or system file at all, and the same
// command-scope settings.
ChildEnvironment build_git_listing_env(const std::filesystem::path& allowed_root);

// With no token: exactly the plain environment.
ChildEnvironment build_authenticated_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                             const std::filesystem::path& allowed_root,
                                             const std::optional<std::string>& token);

// Adds `settings` to the command-scope configuration of a git environment, after
// (so over) the settings it holds.
void add_git_config_parameters(ChildEnvironment& env, const std::vector<GitConfigSetting>& settings);

// The program a push or a send-pack names for the other side of a transport to a
// repository on this machine: that repository's receive-pack, started through a
// shell by git, under the run's own command-scope settings (git hands its
// command-scope settings to no other repository, so its hooks, fsmonitor, alternate
// refs command or signing programs would otherwise run), and never updating the
// branch checked out there in place (which would check files out there with that
// repository's filters).
std::string git_receive_pack_program();

// "AUTHORIZATION: basic " and the Base64 of "x-access-token:<token>".
std::string github_authorization_header(std::string_view token);

}  // namespace tessarune
