#include "harness/workspace/remote_url.h"

#include "harness/workspace/absolute_url.h"
#include "records/json/utf8.h"

namespace tessarune {

std::string normalize_remote_url(std::string_view url) {
  const std::string_view trimmed = trim_unicode_white_space(url);
  if (std::optional<AbsoluteUrl> parsed = parse_absolute_url(trimmed)) {
    if (parsed->username.empty() && parsed->password.empty()) return std::string(trimmed);
    parsed->username.clear();
    parsed->password.clear();
    return serialize_url(*parsed);
  }
  // Not a URL, but "scheme://user:secret@rest" still loses what precedes the "@".
  const std::size_t at = trimmed.find('@');
  if (at != std::string_view::npos) {
    const std::string_view before = trimmed.substr(0, at);
    if (const std::size_t separator = before.find("://"); separator != std::string_view::npos)
      return std::string(before.substr(0, separator)) + "://" + std::string(trimmed.substr(at + 1));
  }
  return std::string(trimmed);
}

}  // namespace tessarune
