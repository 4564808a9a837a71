#pragma once
// The places the agent never reaches, whatever the Allowed Roots: the product's own
// folders (settings, harness database, change history, the web view's data and
// cache, and the folder of earlier versions) and the gh CLI's configuration folder,
// whose tokens this program reads itself. Every file tool and every path argument
// of a program treats a path inside them as sensitive.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

// The refusal of a path that is, or lies inside, one of the places.
inline constexpr std::string_view kProtectedPlaceRefusal =
    "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy";

class ProtectedLocations {
 public:
  // The folders as the environment names them now, each in its lexical form and,
  // when it exists, in its canonical form too.
  static ProtectedLocations of_current_user();
  explicit ProtectedLocations(std::vector<std::filesystem::path> folders);

  // True when `canonical_path` is one of the folders or lies inside one
  // (component by component). Asked for every entry of a listing, so it compares
  // the path's text in place, without building its components.
  bool covers(const std::filesystem::path& canonical_path) const;
  // True also when one of the folders lies inside `canonical_path`: a program working
  // there (unpacking an archive, copying a tree) reaches them.
  bool covers_or_holds(const std::filesystem::path& canonical_path) const;
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  // Whether the path's names lead those of a folder (the path inside it), or, with
  // `or_holds`, the folder's names lead the path's (the folder inside the path).
  bool matches(const std::filesystem::path& canonical_path, bool or_holds) const;

  std::vector<std::filesystem::path> folders_;
  // Each folder's names, in order, as the comparison walks them.
  std::vector<std::vector<std::string>> names_;
};

}  // namespace tessarune
