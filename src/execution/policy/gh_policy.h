#pragma once
// What the gh program may be asked: read-only queries on the GitHub host. Six
// command pairs, no flag that prints the token or opens a browser, every host flag
// pinned to the GitHub host and every repository reference well formed.

#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

// OWNER/REPO, HOST/OWNER/REPO (HOST the GitHub host) or a GitHub repository or web
// URL, after trimming white space.
bool is_valid_gh_repository_ref(std::string_view text);

// `args` are the arguments after the program name. True when the run is one of the
// permitted shapes; the callers word the refusal.
bool check_gh_subcommand(const std::vector<std::string>& args);

// The arguments that do not begin with "-" (the empty one included), in order.
std::vector<std::string> gh_positionals(const std::vector<std::string>& args);

}  // namespace tessarune
