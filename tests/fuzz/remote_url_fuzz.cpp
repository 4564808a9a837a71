// Fuzzes the URL parser behind the stored form of a repository's remote: any input
// must come back without crashing; a URL that parses with a host must serialise to
// a text that parses again to the same serialisation, and never keeps credentials
// once they are cleared.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "harness/workspace/absolute_url.h"
#include "harness/workspace/remote_url.h"

namespace tessarune {

// The fuzz build has no ICU: names outside ASCII are refused, the rest lower-cased.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string lower;
  for (char c : domain) {
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
    lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return lower;
}

}  // namespace tessarune

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarune;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)normalize_remote_url(input);
  std::optional<AbsoluteUrl> parsed = parse_absolute_url(input);
  if (!parsed || !parsed->host) return 0;
  parsed->username.clear();
  parsed->password.clear();
  const std::string once = serialize_url(*parsed);
  std::optional<AbsoluteUrl> again = parse_absolute_url(once);
  if (!again || serialize_url(*again) != once || !again->username.empty() || !again->password.empty()) std::abort();
  return 0;
}
