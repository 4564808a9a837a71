#pragma once
// The public GitHub service that git and gh may reach with the user's token.

#include <string>
#include <string_view>

namespace tessarune {

// Compared without regard to ASCII case.
inline constexpr std::string_view kGithubHost = "github.com";

// "https://github.com/".
inline std::string github_base_url() { return "https://" + std::string(kGithubHost) + "/"; }

}  // namespace tessarune
