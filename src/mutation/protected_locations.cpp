#include "mutation/protected_locations.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "mutation/ancestor_walk.h"
#include "platform/canonical_path.h"
#include "platform/data_dirs.h"

namespace tessarune {
namespace {

// The names of an absolute path's text, in order, as views into it: separators
// (repeated or trailing) and "." names are skipped, as the containment rule skips
// them; every other name compares byte for byte.
class SignificantNames {
 public:
  class Iterator {
   public:
    Iterator(std::string_view text, std::size_t at) : text_(text), at_(at) { settle(); }
    std::string_view operator*() const { return text_.substr(at_, end_ - at_); }
    Iterator& operator++() {
      at_ = end_;
      settle();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    // Moves to the start of the next name at or after at_, and finds its end.
    void settle() {
      for (;;) {
        while (at_ < text_.size() && text_[at_] == '/') ++at_;
        end_ = std::min(text_.find('/', at_), text_.size());
        if (end_ - at_ == 1 && text_[at_] == '.') {
          at_ = end_;
          continue;
        }
        return;
      }
    }
    std::string_view text_;
    std::size_t at_;
    std::size_t end_ = 0;
  };

  explicit SignificantNames(std::string_view text) : text_(text) {}
  Iterator begin() const { return Iterator(text_, 0); }
  Iterator end() const { return Iterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

void add_folder(std::vector<std::filesystem::path>& folders, const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  auto add = [&](std::filesystem::path form) {
    bool known = std::ranges::any_of(folders, [&](const auto& held) { return path_equals(held, form); });
    if (!known) folders.push_back(std::move(form));
  };
  add(lexically_normalized_path(*folder));
  // A link on the way (a configuration folder kept elsewhere) is seen through, also
  // for a folder that does not exist yet: a path inside it can only be reached once
  // it does, by way of its nearest existing ancestor.
  std::optional<ExistingAncestor> found = find_existing_ancestor(*folder, ExistenceTest::follow_links);
  if (!found) return;
  if (Result<std::filesystem::path> canonical = canonicalize_path(found->ancestor))
    add(append_missing_names(std::move(*canonical), found->missing));
}

}  // namespace

ProtectedLocations ProtectedLocations::of_current_user() {
  std::vector<std::filesystem::path> folders;
  add_folder(folders, product_dir());
  add_folder(folders, legacy_product_dir());
  add_folder(folders, product_data_dir());
  add_folder(folders, product_cache_dir());
  for (const std::filesystem::path& gh : gh_config_dirs()) add_folder(folders, gh);
  return ProtectedLocations(std::move(folders));
}

ProtectedLocations::ProtectedLocations(std::vector<std::filesystem::path> folders) {
  for (std::filesystem::path& folder : folders) {
    if (!folder.is_absolute()) continue;
    std::vector<std::string>& names = names_.emplace_back();
    for (std::string_view name : SignificantNames(folder.native())) names.emplace_back(name);
    folders_.push_back(std::move(folder));
  }
}

bool ProtectedLocations::covers(const std::filesystem::path& canonical_path) const {
  return matches(canonical_path, false);
}

bool ProtectedLocations::covers_or_holds(const std::filesystem::path& canonical_path) const {
  return matches(canonical_path, true);
}

bool ProtectedLocations::matches(const std::filesystem::path& canonical_path, bool or_holds) const {
  const std::string& text = canonical_path.native();
  // Only absolute folders are kept, and only an absolute path lies under one.
  if (text.empty() || text.front() != '/') return false;
  const SignificantNames path_names(text);
  return std::ranges::any_of(names_, [&](const std::vector<std::string>& folder_names) {
    auto name = path_names.begin();
    for (const std::string& folder_name : folder_names) {
      // The path ended first: the folder lies inside it.
      if (name == path_names.end()) return or_holds;
      if (*name != folder_name) return false;
      ++name;
    }
    return true;
  });
}

}  // namespace tessarune
