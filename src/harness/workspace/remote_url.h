#pragma once
// The form in which a repository's remote URL is stored and shown: never with the
// user name or password that a URL may carry before its host.

#include <string>
#include <string_view>

namespace tessarune {

// Trims Unicode white space. A text that parses as an absolute URL (the WHATWG URL
// Standard's rules) and carries a user name or password comes back in the parser's
// normal form without both; any other URL that parses comes back trimmed, as
// written. A text that does not parse but has "://" before its first "@" loses
// everything from just after that "://" up to the "@"; any other text (an scp-style
// "git@host:path" among them) comes back trimmed.
std::string normalize_remote_url(std::string_view url);

}  // namespace tessarune
