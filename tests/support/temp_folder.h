#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it
// when the object goes. Its path is canonical, so tests can compare with it.

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/uuid.h"

namespace tessarune::testing {

class TempFolder {
 public:
  TempFolder() {
    auto base = std::filesystem::canonical(std::filesystem::temp_directory_path());
    path_ = base / ("tessarune-test-" + random_uuid_v4().value());
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path make_dir(const std::string& relative) const {
    std::filesystem::create_directories(path_ / relative);
    return path_ / relative;
  }
  std::filesystem::path make_file(const std::string& relative) const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::FILE* f = std::fopen((path_ / relative).c_str(), "w");
    if (f) std::fclose(f);
    return path_ / relative;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tessarune::testing
