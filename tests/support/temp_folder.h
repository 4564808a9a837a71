#pragma once
// A scratch folder (see temp_dir.h) with helpers that make folders and empty files in it.

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tessarune::testing {

class TempFolder : public test::ScratchDir {
 public:
  std::filesystem::path make_dir(const std::string& relative) const {
    std::filesystem::create_directories(path() / relative);
    return path() / relative;
  }
  std::filesystem::path make_file(const std::string& relative) const {
    std::filesystem::create_directories((path() / relative).parent_path());
    std::FILE* f = std::fopen((path() / relative).c_str(), "w");
    if (f) std::fclose(f);
    return path() / relative;
  }
};

}  // namespace tessarune::testing
