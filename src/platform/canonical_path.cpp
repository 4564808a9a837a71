/*
 * Handles paths in two ways: canonicalize_path asks the file system and so resolves links, while
 * the path tests and lexically_normalized_path look only at the text. Both tests compare the lists
 * made by significant_components, which keeps ".." as an ordinary component, so they judge how a
 * path is spelled and not where it leads.
 */
#include "platform/canonical_path.h"

#include <system_error>
#include <vector>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

// The root counts as a component of its own: "/work/./a/" gives "/", "work", "a", so an absolute
// path never equals a relative one.
std::vector<std::string> significant_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const auto& component : path) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;
    components.push_back(text);
  }
  return components;
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

bool path_holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path) {
  if (path.empty()) return fail("empty path");
  if (path_holds_nul(path)) return fail("path holds a NUL character");
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return fail(os_error_text(error));
  return canonical;
}

// For "/a/b/../../../c" the list grows to a, b, is emptied by two "..", ignores the third and ends
// as "/c". A link before a ".." is not looked at, so the result can name another place than the
// system would reach.
std::filesystem::path lexically_normalized_path(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> kept;
  for (const std::filesystem::path& component : path.relative_path()) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(component);
  }
  std::filesystem::path normalized = path.root_name();
  normalized += path.root_directory();
  for (const std::filesystem::path& component : kept) normalized /= component;
  return normalized;
}

std::string path_display_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

bool path_equals(const std::filesystem::path& a, const std::filesystem::path& b) {
  return significant_components(a) == significant_components(b);
}

bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::vector<std::string> inner = significant_components(path);
  std::vector<std::string> outer = significant_components(root);
  // The size test also keeps inner[i] in range in the loop below.
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (inner[i] != outer[i]) return false;
  return true;
}

}  // namespace tessarune
