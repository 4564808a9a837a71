#pragma once
// Changes to the process environment and current folder that last while the object
// lives, for tests of code that finds its folders through HOME and XDG_CONFIG_HOME.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace tessarune::test {

// Sets (a value) or unsets (none) the variables; restores the earlier values.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> changes) {
    for (const auto& [name, value] : changes) change(name, value);
  }
  // Every name -> value pair of `changes` set.
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& [name, value] : changes) change(name, value);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void change(const std::string& name, const std::optional<std::string>& value) {
    const char* earlier = ::getenv(name.c_str());
    saved_.emplace_back(name, earlier ? std::optional<std::string>(earlier) : std::nullopt);
    apply(name, value);
  }
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs in `dir` while it lives.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir) : earlier_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(earlier_, ignored);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path earlier_;
};

// A temporary user: HOME is a scratch folder and XDG_CONFIG_HOME its ".config", so
// the product folder is config_dir() / "tessarune" and nothing of the real user's
// is touched.
class ScopedUserFolders {
 public:
  ScopedUserFolders()
      : env_({{"HOME", (root_ / "home").string()}, {"XDG_CONFIG_HOME", (root_ / "home" / ".config").string()}}) {
    std::filesystem::create_directories(root_ / "home");
  }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path config_dir() const { return root_ / "home" / ".config"; }
  std::filesystem::path product_dir() const { return config_dir() / "tessarune"; }
  std::filesystem::path legacy_dir() const { return config_dir() / "halvorine"; }
  std::filesystem::path history_dir() const { return product_dir() / "history"; }

 private:
  ScratchDir root_;
  ScopedEnv env_;
};

// No usable user folder at all; the current folder is a scratch folder, since the
// change history then falls back to ".config" under it.
class ScopedNoUserFolders {
 public:
  ScopedNoUserFolders() : env_({{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}}), cwd_(root_.path()) {}
  const std::filesystem::path& current_dir() const { return root_.path(); }

 private:
  ScratchDir root_;
  ScopedEnv env_;
  ScopedCurrentDir cwd_;
};

}  // namespace tessarune::test
