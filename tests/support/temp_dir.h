#pragma once
// A fresh folder under the system's temporary folder, removed with its contents
// when the object goes.

#include <filesystem>
#include <string>

namespace tessarune::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path inside the folder, its parent folders created.
  std::filesystem::path make_path(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path`, replacing what was there.
void write_text_file(const std::filesystem::path& path, const std::string& text);
// The whole content of a file, empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace tessarune::testing
