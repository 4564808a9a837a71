#include "platform/canonical_path.h"

#include <string>
#include <system_error>
#include <vector>

namespace tessarune {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty()) return fail("empty path");
  // The system call would stop at the NUL and resolve some other path.
  if (text.find('\0') != std::string::npos) return fail("path holds a NUL character");
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) return fail(error.message());
  return canonical;
}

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

}  // namespace tessarune
