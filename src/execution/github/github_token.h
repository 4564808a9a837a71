#pragma once
// Finding the GitHub token the user already has, at the moment of a gh or
// authenticated git run: GH_TOKEN, GITHUB_TOKEN, the gh hosts file, then gh's own
// token command. Nothing is stored; the token lives in memory for the one run.

#include <optional>
#include <string>
#include <string_view>

namespace tessarune {

// 10 to 512 bytes, no white space and no control character.
bool is_plausible_github_token(std::string_view token);

// The first non-empty "oauth_token:" or "token:" value of the GitHub host's block in
// the text of gh's hosts file, unquoted; none without one. Not judged for
// plausibility.
std::optional<std::string> github_token_in_hosts_file(std::string_view text);

// The first plausible token of the sources, in order; none when no source has one.
std::optional<std::string> discover_github_token();

}  // namespace tessarune
