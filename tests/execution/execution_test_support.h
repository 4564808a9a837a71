#pragma once
// Folders for the command-policy tests. Programs are never trusted in temporary
// folders, so the folders that hold test programs live in the build folder.

#include <filesystem>
#include <string_view>

#include "support/temp_dir.h"

namespace tessarune::test {

// A fresh folder below the build folder, removed with its contents.
class BuildScratchDir : public ScratchDir {
 public:
  BuildScratchDir() : ScratchDir(std::filesystem::path(TESSARUNE_BINARY_DIR) / "test-scratch") {}

  std::filesystem::path make_dir(std::string_view relative) const {
    std::filesystem::create_directories(path() / relative);
    return path() / relative;
  }
  // An executable script with that content.
  std::filesystem::path make_program(std::string_view relative, std::string_view content = "#!/bin/true\n") const {
    write_text(path() / relative, content);
    std::filesystem::permissions(path() / relative, std::filesystem::perms::owner_all);
    return path() / relative;
  }
  std::filesystem::path make_link(std::string_view relative, const std::filesystem::path& target) const {
    std::filesystem::create_directories((path() / relative).parent_path());
    std::filesystem::create_symlink(target, path() / relative);
    return path() / relative;
  }
};

}  // namespace tessarune::test
