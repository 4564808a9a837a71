/*
 * Lists one folder for a read request. The requested path is resolved and judged first, then the
 * folder is opened and the place it really opened is judged again. Entries are examined through
 * that open folder, in the order the system gives them, until the limit is reached, and sorted at
 * the end. An entry that cannot be examined is skipped, while a failure before the loop ends the
 * call with an error.
 */
#include "mutation/list_directory.h"

#include <algorithm>
#include <numeric>

#include "mutation/read_reach.h"
#include "platform/canonical_path.h"
#include "platform/directory_reader.h"
#include "platform/file_descriptor.h"
#include "records/ascii_case.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::string_view kNotADirectory = "NOT_A_DIRECTORY: Requested path is not a directory";
constexpr std::string_view kListOutsideText = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";

// Whatever is neither a link nor a folder is called "file", and describe_entry then has it judged
// as a file.
std::string entry_type(mode_t mode) {
  switch (entry_kind_of(mode)) {
    case EntryKind::symlink: return "symlink";
    case EntryKind::directory: return "directory";
    default: return "file";
  }
}

// Opens the folder judged by `canonical` (a link put in its place is refused) and
// checks that the opened folder is still one the read reaches.
Result<DirectoryReader> open_judged_folder(const ReadReach& reach, const std::filesystem::path& canonical) {
  auto folder = DirectoryReader::open(canonical);
  if (!folder) {
    const std::error_code error = folder.error();
    if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory)
      return fail(std::string(kNotADirectory));
    return fail("Cannot read directory: " + os_error_text(error));
  }
  // The path was judged before the open, and a folder further up may have been exchanged since, so
  // the real path of the opened folder is judged too. If it cannot be found out, the folder counts
  // as outside.
  auto opened = folder->real_path();
  if (!opened || !reach.reaches(*opened)) return fail(std::string(kListOutsideText));
  return std::move(*folder);
}

DirectoryEntry describe_entry(const ReadReach& reach, const std::filesystem::path& folder, const std::string& name,
                              const struct stat& status) {
  DirectoryEntry entry;
  // The shown name is made valid UTF-8, but the path below is joined from the raw name, so the
  // extension and the verdict belong to the entry on the disk.
  entry.name = to_utf8_lossy(name);
  entry.type = entry_type(status.st_mode);
  entry.size = static_cast<std::uint64_t>(status.st_size);
  const std::filesystem::path path = folder / name;
  entry.extension = lower_extension_of(path);
  entry.modified_at = modified_seconds(status);
  set_read_verdict(entry, entry.type == "file", reach, path);
  return entry;
}

}  // namespace

// Sorts positions instead of entries, so the lowercase keys are made once per entry and stay
// aligned with it. For the files "b.txt" and "A.txt" around a folder "Src", in the order b.txt,
// Src, A.txt, the positions become 1, 2, 0: Src, A.txt, b.txt.
void sort_directory_entries(std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const DirectoryEntry& entry : entries) keys.push_back(ascii_lowercase(entry.name));
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    const bool a_folder = entries[a].type == "directory";
    const bool b_folder = entries[b].type == "directory";
    if (a_folder != b_folder) return a_folder;
    return keys[a] < keys[b];
  });
  std::vector<DirectoryEntry> sorted;
  sorted.reserve(entries.size());
  // Each position occurs once in the order, so no entry is moved from twice.
  for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
  entries = std::move(sorted);
}

Result<DirectoryListing> execute_list_directory(const std::string& requested, std::optional<std::uint64_t> limit,
                                                const std::vector<std::string>& roots,
                                                const ProtectedLocations& protected_places) {
  const ReadStart start = TRY(begin_read(
      requested, roots, protected_places, ProtectedPlaces::out_of_reach,
      {"PATH_NOT_FOUND: Directory does not exist or cannot be resolved", kListOutsideText}));
  const std::filesystem::path& canonical = start.canonical;
  const ReadReach& reach = start.reach;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(canonical, error);
  if (error) return fail("Cannot read metadata: " + os_error_text(error));
  if (!std::filesystem::is_directory(status)) return fail(std::string(kNotADirectory));

  DirectoryReader folder = TRY(open_judged_folder(reach, canonical));
  // No limit gives 200, a limit of 900 gives 500, and 50 stays 50.
  const std::uint64_t bound = limit ? std::min(*limit, kMaxListLimit) : kDefaultListLimit;
  DirectoryListing listing;
  listing.path = path_display_text(canonical);
  while (std::optional<DirectoryItem> item = folder.next()) {
    auto entry_status = folder.stat_entry(item->name);
    if (!entry_status) continue;  // gone meanwhile
    listing.entries.push_back(describe_entry(reach, canonical, item->name, *entry_status));
    // Skipped entries do not count here. The flag says that the limit was reached, so a folder
    // with exactly as many entries as the limit is marked truncated as well.
    if (listing.entries.size() >= bound) {
      listing.truncated = true;
      break;
    }
  }
  sort_directory_entries(listing.entries);
  return listing;
}

}  // namespace tessarune
