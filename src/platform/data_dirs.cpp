#include "platform/data_dirs.h"

#include <cstdlib>

namespace tessarune {
namespace {

std::optional<std::filesystem::path> absolute_path_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir() {
  if (auto xdg = absolute_path_from_env("XDG_CONFIG_HOME")) return xdg;
  if (auto home = absolute_path_from_env("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> product_dir() {
  auto base = user_config_dir();
  if (!base) return std::nullopt;
  return *base / kProductFolderName;
}

std::optional<std::filesystem::path> legacy_product_dir() {
  auto base = user_config_dir();
  if (!base) return std::nullopt;
  return *base / kLegacyProductFolderName;
}

std::optional<std::filesystem::path> user_home_dir() { return absolute_path_from_env("HOME"); }

}  // namespace tessarune
