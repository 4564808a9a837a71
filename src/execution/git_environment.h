#pragma once
// The environments git runs with. Both ignore the user's global and system git
// configuration and never prompt; both keep git inside the run's Allowed Root (it
// never looks for a repository above it) and away from bare repositories it was not
// pointed at. The authenticated one also hands the GitHub token to git's web
// transport for the GitHub host only, through command-scope configuration, never
// on the command line.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "execution/child_env.h"

namespace tessarune {

// `allowed_root` is the canonical Allowed Root that holds the run's working
// directory; git stops its search for a repository below its parent.
ChildEnvironment build_plain_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                     const std::filesystem::path& allowed_root);

// With no token: exactly the plain environment.
ChildEnvironment build_authenticated_git_env(const std::optional<std::map<std::string, std::string>>& requested_env,
                                             const std::filesystem::path& allowed_root,
                                             const std::optional<std::string>& token);

// "AUTHORIZATION: basic " and the Base64 of "x-access-token:<token>".
std::string github_authorization_header(std::string_view token);

}  // namespace tessarune
