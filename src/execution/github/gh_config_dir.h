#pragma once
// A fresh, private configuration folder for one gh run that carries the user's
// token, so that gh never reads or writes the user's own gh configuration. The
// folder goes with its owner, whatever gh wrote into it.

#include <filesystem>
#include <optional>

namespace tessarune {

class GhConfigDir {
 public:
  // "tessarune_gh_<uuid>" in the system's temporary folder, readable by the user
  // only; none when it cannot be made.
  static std::optional<GhConfigDir> create();

  GhConfigDir(GhConfigDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  // Removes the folder it held, then takes the other's.
  GhConfigDir& operator=(GhConfigDir&& other) noexcept;
  GhConfigDir(const GhConfigDir&) = delete;
  GhConfigDir& operator=(const GhConfigDir&) = delete;
  // Removes the folder and everything in it; a failure is ignored.
  ~GhConfigDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit GhConfigDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;
  std::filesystem::path path_;
};

}  // namespace tessarune
