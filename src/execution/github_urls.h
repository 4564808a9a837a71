#pragma once
// Whether a URL names a repository on the GitHub host.

#include <string_view>

namespace tessarune {

// An https URL on the GitHub host (any letter case) without user, password, port
// other than 443, query or fragment, whose path is exactly an owner and a
// repository ("/owner/repo", "/owner/repo.git"). Owner: letters, digits, "-" and
// "_"; repository: also "."; neither empty, beginning with "." or holding "..".
bool is_github_repository_url(std::string_view text);

// An https URL on the GitHub host whose path begins with a non-empty owner and
// repository without ".."; further segments (a pull request's page) and a query
// or fragment are allowed.
bool is_github_web_url(std::string_view text);

}  // namespace tessarune
