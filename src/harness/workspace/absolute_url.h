#pragma once
// The WHATWG URL Standard's basic parser for an absolute URL (no base URL), as far
// as a repository's remote needs it: scheme, credentials, host (domain, IPv4, IPv6
// or opaque), port, path, query and fragment, and the serialisation of the result.
// File URLs are only told apart as parsing or not.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

struct AbsoluteUrl {
  std::string scheme;  // lower case
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised
  std::optional<std::string> port;  // decimal, absent when default
  bool opaque_path = false;         // "mailto:x": path holds one opaque text
  std::vector<std::string> path;    // segments, percent-encoded
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None when the text is no valid absolute URL.
std::optional<AbsoluteUrl> parse_absolute_url(std::string_view text);

std::string serialize_url(const AbsoluteUrl& url);

// The host's ASCII form under the URL Standard's domain-to-ASCII step (UTS #46,
// nontransitional), or none when it fails. `domain` is already percent-decoded.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tessarune
