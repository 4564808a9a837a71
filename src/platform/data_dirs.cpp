/*
 * Derives each folder from environment variables alone; nothing is created or checked for
 * existence. absolute_path_from_env filters out unusable values, xdg_dir adds the fallback to
 * HOME, and joined appends a name while passing an absent base on, so a missing HOME surfaces as
 * an empty optional instead of a path relative to the current folder.
 */
#include "platform/data_dirs.h"

#include <algorithm>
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

// $<xdg_name> when absolute, else $HOME/<home_relative> when HOME is absolute.
std::optional<std::filesystem::path> xdg_dir(const char* xdg_name, const char* home_relative) {
  // An XDG variable that is set but relative falls through to HOME just like an unset one.
  if (auto xdg = absolute_path_from_env(xdg_name)) return xdg;
  if (auto home = absolute_path_from_env("HOME")) return *home / home_relative;
  return std::nullopt;
}

std::optional<std::filesystem::path> joined(std::optional<std::filesystem::path> base, std::string_view name) {
  if (!base) return std::nullopt;
  return *base / name;
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> product_dir() { return joined(user_config_dir(), kProductFolderName); }

std::optional<std::filesystem::path> legacy_product_dir() {
  return joined(user_config_dir(), kLegacyProductFolderName);
}

std::optional<std::filesystem::path> product_data_dir() {
  return joined(xdg_dir("XDG_DATA_HOME", ".local/share"), kProductFolderName);
}

std::optional<std::filesystem::path> product_cache_dir() {
  return joined(xdg_dir("XDG_CACHE_HOME", ".cache"), kProductFolderName);
}

// The order is kept and the first of equal paths wins. With HOME=/home/u and XDG_CONFIG_HOME
// unset, the last two candidates are both /home/u/.config/gh and give one entry; with
// XDG_CONFIG_HOME=/cfg, /cfg/gh and /home/u/.config/gh both stay.
std::vector<std::filesystem::path> gh_config_dirs() {
  std::vector<std::filesystem::path> dirs;
  auto add = [&](std::optional<std::filesystem::path> dir) {
    if (dir && std::ranges::find(dirs, *dir) == dirs.end()) dirs.push_back(std::move(*dir));
  };
  add(absolute_path_from_env("GH_CONFIG_DIR"));
  add(joined(user_config_dir(), "gh"));
  add(joined(absolute_path_from_env("HOME"), ".config/gh"));
  return dirs;
}

std::optional<std::filesystem::path> user_home_dir() { return absolute_path_from_env("HOME"); }

std::optional<std::filesystem::path> user_runtime_dir() { return absolute_path_from_env("XDG_RUNTIME_DIR"); }

}  // namespace tessarune
