#include "execution/github/gh_config_dir.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/uuid.h"

namespace tessarune {

std::optional<GhConfigDir> GhConfigDir::create() {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  Result<std::string> uuid = random_uuid_v4();
  if (!uuid) return std::nullopt;
  std::filesystem::create_directories(temp, error);
  if (error) return std::nullopt;
  const std::filesystem::path folder = temp / ("tessarune_gh_" + *uuid);
  // Made private at once: mkdir gives it no wider access than 0700 at any moment,
  // and a folder of that name made by someone else is never used.
  if (::mkdir(folder.c_str(), 0700) != 0) return std::nullopt;
  return GhConfigDir(folder);
}

GhConfigDir& GhConfigDir::operator=(GhConfigDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

GhConfigDir::~GhConfigDir() { remove(); }

void GhConfigDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace tessarune
