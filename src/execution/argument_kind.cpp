/*
 * Sorts an argument by its spelling alone, without looking at the file system. The tests run in a
 * fixed order and the first match wins, so a later, looser test can count on the earlier forms
 * being gone. What matches none of them is a bare word.
 */
#include "execution/argument_kind.h"

#include <algorithm>

#include "records/ascii_text.h"

namespace tessarune {
namespace {

bool is_host_character(char c) {
  return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_explicit_path(std::string_view text) {
  if (starts_with_ascii_ignoring_case(text, "file://")) return true;
  // A drive root: "C:/" or "C:\".
  if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && (text[2] == '/' || text[2] == '\\'))
    return true;
  for (std::string_view prefix : {"/", "./", "../", "~/", "\\\\"})
    if (text.starts_with(prefix)) return true;
  return text == "~";
}

// user@host:path or host.name:path, with no separator before the colon.
bool is_scp_remote(std::string_view text) {
  const std::size_t colon = text.find(':');
  // A colon at the very end leaves no path behind it, so "host.name:" is no remote.
  if (colon == std::string_view::npos || colon + 1 == text.size()) return false;
  const std::string_view before = text.substr(0, colon);
  if (before.find_first_of("/\\") != std::string_view::npos) return false;
  const std::size_t at = before.rfind('@');
  const std::string_view host = at == std::string_view::npos ? before : before.substr(at + 1);
  if (host.empty() || !std::ranges::all_of(host, is_host_character)) return false;
  // Without a user the host needs a dot: "HEAD:src/a.c" is no remote and ends as a relative path,
  // while "git@host:a/b" is one.
  return at != std::string_view::npos || host.find('.') != std::string_view::npos;
}

}  // namespace

ArgumentKind classify_argument(std::string_view text) {
  if (!text.empty() && text.front() == '-') return ArgumentKind::option;
  // Comes before the separator test below, which would take a URL for a relative path because of
  // its slashes.
  for (std::string_view scheme : {"http://", "https://", "ssh://", "git://"})
    if (starts_with_ascii_ignoring_case(text, scheme)) return ArgumentKind::network_url;
  if (is_explicit_path(text)) return ArgumentKind::explicit_path;
  if (is_scp_remote(text)) return ArgumentKind::scp_remote;
  if (text.find_first_of("/\\") != std::string_view::npos || text.starts_with('.')) return ArgumentKind::relative_path;
  return ArgumentKind::bare_word;
}

}  // namespace tessarune
