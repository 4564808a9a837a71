/*
 * Decides whether a text is an https URL on the GitHub host that names a repository or a page
 * below one. Both public tests rest on one function that parses the URL and returns its path
 * segments, with the requested shape setting how strict it is. The repository test then also
 * checks the characters of the owner and the name.
 */
#include "execution/github_urls.h"

#include <boost/url/parse.hpp>

#include <optional>
#include <string>
#include <vector>

#include "execution/github_host.h"
#include "execution/name_characters.h"
#include "records/ascii_text.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// A repository URL has exactly two path segments and no query or fragment; a web page needs at
// least two segments and may have both.
enum class UrlShape { repository, web_page };

// The path segments of an https URL on the GitHub host, empty ones dropped, with
// every ".git" suffix taken off the second; none when the URL is no such URL.
std::optional<std::vector<std::string>> github_path_segments(std::string_view text, UrlShape shape) {
  auto parsed = boost::urls::parse_uri(trim_unicode_white_space(text));
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  if (!equals_ascii_ignoring_case(url.scheme(), "https")) return std::nullopt;
  if (!url.encoded_user().empty() || !url.encoded_password().empty()) return std::nullopt;
  if (url.has_port() && url.port() != "443") return std::nullopt;
  // The host is compared in its encoded form, so one written with percent escapes does not match.
  if (!equals_ascii_ignoring_case(url.encoded_host(), kGithubHost)) return std::nullopt;
  if (shape == UrlShape::repository && (url.has_query() || url.has_fragment())) return std::nullopt;

  std::vector<std::string> segments;
  std::string_view path = url.encoded_path();
  std::size_t start = 0;
  // Empty pieces are dropped, so "/owner//repo/" gives the same two segments as "/owner/repo".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (shape == UrlShape::repository ? segments.size() != 2 : segments.size() < 2) return std::nullopt;
  while (segments[1].ends_with(".git")) segments[1].resize(segments[1].size() - 4);
  const std::string& owner = segments[0];
  const std::string& repo = segments[1];
  // Tested after the suffix is removed, because a second segment of just ".git" is empty by now.
  if (owner.empty() || repo.empty()) return std::nullopt;
  if (owner.find("..") != std::string::npos || repo.find("..") != std::string::npos) return std::nullopt;
  return segments;
}

}  // namespace

bool is_github_repository_url(std::string_view text) {
  auto segments = github_path_segments(text, UrlShape::repository);
  if (!segments) return false;
  const std::string& owner = (*segments)[0];
  const std::string& repo = (*segments)[1];
  if (owner.starts_with('.') || repo.starts_with('.')) return false;
  // The segments are still percent-encoded and "%" is in neither set, so an escaped character
  // makes the URL fail.
  return only_letters_digits_or(owner, "-_") && only_letters_digits_or(repo, "-._");
}

bool is_github_web_url(std::string_view text) { return github_path_segments(text, UrlShape::web_page).has_value(); }

}  // namespace tessarune
