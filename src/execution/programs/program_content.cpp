/*
 * Finds which programs of the trusted folders a file is by its content, so that a copy under
 * another name still gets their keys. Each trusted folder is listed, the names that have rules are
 * kept, and files of the wanted size are hashed and compared. Listings are cached for the process
 * under a mutex and checked against the folder's metadata on each use, while digests come through
 * executable_sha256 and its cache. program_file_at starts one step earlier, from a path it opens
 * and hashes itself.
 */
#include "execution/programs/program_content.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "execution/programs/executable_digest.h"
#include "execution/policy/program_key.h"
#include "execution/programs/trusted_executable.h"
#include "execution/programs/trusted_programs.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// What a folder held when it was read: the names of its programs that have rules of
// their own, sorted. Read again when the folder changes (an entry added, removed or
// renamed changes the folder's modification time).
struct FolderListing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::vector<std::string> names;

  bool describes(const struct stat& status) const {
    return device == status.st_dev && inode == status.st_ino && modified.tv_sec == status.st_mtim.tv_sec &&
           modified.tv_nsec == status.st_mtim.tv_nsec && changed.tv_sec == status.st_ctim.tv_sec &&
           changed.tv_nsec == status.st_ctim.tv_nsec;
  }
};

std::vector<std::string> names_with_rules(const fs::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The name is kept as the folder spells it, since it is joined to the folder again to open the
    // file. For example "python3.11" has the rules name "python" and stays, while "cat" has no
    // rules and is left out.
    if (has_rules_of_its_own(rules_name(program_key(name)))) names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order; sorting keeps the order of the resulting keys stable.
  std::ranges::sort(names);
  return names;
}

class FolderListings {
 public:
  // The folder's program names with rules, as it is now.
  std::vector<std::string> names_in(const fs::path& folder) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
    {
      // Held for the lookup only: the folder is read without the lock, so two threads may both
      // read it, and the listing stored last stays.
      std::lock_guard lock(mutex_);
      auto found = listings_.find(folder);
      if (found != listings_.end() && found->second.describes(status)) return found->second.names;
    }
    // The metadata was taken before the names are read. If the folder's times move in between, the
    // stored ones are older and the next call reads it again.
    FolderListing listing{status.st_dev, status.st_ino, status.st_mtim, status.st_ctim, names_with_rules(folder)};
    std::vector<std::string> names = listing.names;
    std::lock_guard lock(mutex_);
    listings_[folder] = std::move(listing);
    return names;
  }

 private:
  std::mutex mutex_;
  std::map<fs::path, FolderListing> listings_;
};

FolderListings& listings() {
  static FolderListings instance;
  return instance;
}

// The trusted folders, each once (on a merged /usr, /bin is /usr/bin).
std::vector<fs::path> distinct_trusted_folders() {
  std::vector<fs::path> folders;
  for (const fs::path& dir : trusted_executable_dirs()) {
    Result<fs::path> canonical = canonicalize_path(dir);
    if (!canonical) continue;
    if (std::ranges::none_of(folders, [&](const fs::path& known) { return path_equals(known, *canonical); }))
      folders.push_back(std::move(*canonical));
  }
  return folders;
}

bool has_content(const fs::path& file, std::uint64_t size, std::string_view sha256) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // Cheap test first: when 1000 bytes are wanted, a file of 1001 is passed over without being
  // opened.
  if (static_cast<std::uint64_t>(status.st_size) != size) return false;
  Result<OpenedProgram> opened = open_program(file);
  if (!opened) return false;
  Result<std::string> digest = executable_sha256(opened->file.get(), opened->status);
  return digest && *digest == sha256;
}

}  // namespace

std::vector<std::string> program_keys_with_content(std::uint64_t size, std::string_view sha256) {
  std::vector<std::string> keys;
  if (sha256.empty()) return keys;
  for (const fs::path& folder : distinct_trusted_folders()) {
    for (const std::string& name : listings().names_in(folder)) {
      const fs::path file = folder / name;
      if (!has_content(file, size, sha256)) continue;
      keys.push_back(program_key(name));
      // A link named for its alternative (awk -> mawk) also stands for its target.
      if (Result<fs::path> target = canonicalize_path(file)) {
        // With awk linked to mawk, the keys are "awk" and "mawk". A file that is no link gives its
        // own key a second time, which the pass below removes.
        std::string target_key = program_key(target->native());
        if (has_rules_of_its_own(rules_name(target_key))) keys.push_back(std::move(target_key));
      }
    }
  }
  std::vector<std::string> distinct;
  for (std::string& key : keys)
    if (std::ranges::find(distinct, key) == distinct.end()) distinct.push_back(std::move(key));
  return distinct;
}

std::vector<std::string> program_keys_of_file(const fs::path& path) { return program_file_at(path).keys_by_content; }

ProgramFile program_file_at(fs::path path) {
  Result<OpenedProgram> opened = open_program(path);
  // A file that cannot be opened or hashed is no error here: the result is built from its path
  // alone.
  if (!opened) return ProgramFile(std::move(path));
  Result<std::string> digest = executable_sha256(opened->file.get(), opened->status);
  if (!digest) return ProgramFile(std::move(path));
  const auto size = static_cast<std::uint64_t>(opened->status.st_size);
  return ProgramFile(std::move(path), program_keys_with_content(size, *digest), tool_identity(opened->status, *digest));
}

}  // namespace tessarune
