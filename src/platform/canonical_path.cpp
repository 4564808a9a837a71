#include "platform/canonical_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tessarune {

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(std::strerror(errno));
  return std::filesystem::path(resolved.get());
}

}  // namespace tessarune
