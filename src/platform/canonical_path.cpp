#include "platform/canonical_path.h"

#include <system_error>
#include <vector>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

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

Result<std::filesystem::path> canonicalize_path(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return fail(os_error_text(error));
  return canonical;
}

std::string path_display_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

bool path_equals(const std::filesystem::path& a, const std::filesystem::path& b) {
  return significant_components(a) == significant_components(b);
}

bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::vector<std::string> inner = significant_components(path);
  std::vector<std::string> outer = significant_components(root);
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (inner[i] != outer[i]) return false;
  return true;
}

}  // namespace tessarune
