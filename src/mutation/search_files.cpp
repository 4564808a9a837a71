/*
 * Searches file and folder names under a root by working through a first-in, first-out queue of
 * folders. execute_search_files has the root resolved and checked, then hands the canonical path
 * and its reach to a Search that is run once. Each folder taken from the queue is opened, checked
 * again and listed; each entry is tested against the query, added to the result if it fits, and
 * queued if it is a folder worth entering. Reaching a bound sets one shared flag that stops every
 * loop and marks the result truncated.
 */
#include "mutation/search_files.h"

#include <algorithm>
#include <array>
#include <deque>

#include "mutation/read_reach.h"
#include "mutation/wildcard_match.h"
#include "platform/canonical_path.h"
#include "platform/directory_reader.h"
#include "records/ascii_case.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::array<std::string_view, 12> kSkippedFolderNames = {
    ".git", "dist", "build", ".next", "target", ".cache", "vendor", ".turbo", "coverage", "__pycache__", ".svelte-kit",
    "node_modules"};

// Holds the query in small letters so that this is done once. The names passed to matches must
// already be lowered the same way, or capitals in them would never match.
class NameMatcher {
 public:
  // Members are initialised in the order they are declared, so lowered_ must stay declared before
  // wildcard_ and pattern_, which read it.
  explicit NameMatcher(const std::string& query)
      : lowered_(ascii_lowercase(query)), wildcard_(has_wildcard(lowered_)), pattern_(lowered_) {}

  bool matches(const std::string& lowered_name) const {
    if (lowered_.empty()) return true;
    if (wildcard_) return pattern_.matches(lowered_name);
    // The query "read" finds "readme.md" here, while "read?" goes to the pattern and needs a name
    // of exactly five characters.
    return lowered_name.find(lowered_) != std::string::npos;
  }

 private:
  std::string lowered_;
  bool wildcard_;
  WildcardPattern pattern_;
};

struct QueuedFolder {
  std::filesystem::path path;  // canonical
  std::uint64_t depth = 0;
};

class Search {
 public:
  Search(const std::filesystem::path& root, const std::string& query, std::uint64_t limit, ReadReach reach)
      : root_(root), matcher_(query), limit_(limit), reach_(std::move(reach)) {
    result_.root = path_display_text(root);
    result_.query = query;
  }

  // Callable only on a temporary or moved Search, because it moves the result out and leaves
  // nothing to run again.
  SearchResult run() && {
    queue_.push_back({root_, 0});
    while (!queue_.empty() && !ended_) {
      QueuedFolder folder = std::move(queue_.front());
      queue_.pop_front();
      // The root has depth 0, so folders at depth 10 are still read and the first one at depth 11
      // ends the search. Depths never fall along the queue, so nothing shallower is lost by
      // stopping.
      if (folder.depth > kMaxSearchDepth || result_.scanned_count >= kMaxScannedEntries) {
        end_truncated();
        break;
      }
      read_folder(folder);
    }
    return std::move(result_);
  }

 private:
  void end_truncated() {
    result_.truncated = true;
    ended_ = true;
  }

  // A folder that cannot be opened, or that is no longer where it was found, is
  // left out silently.
  void read_folder(const QueuedFolder& folder) {
    auto reader = DirectoryReader::open(folder.path);
    if (!reader) return;
    auto opened = reader->real_path();
    if (!opened || !reach_.reaches(*opened)) return;
    while (std::optional<DirectoryItem> item = reader->next()) {
      // Tested before counting: a last folder ending on exactly the 5000th entry is not truncated,
      // a further entry is.
      if (result_.scanned_count >= kMaxScannedEntries) return end_truncated();
      ++result_.scanned_count;
      examine(*reader, folder, *item);
      if (ended_) return;
    }
  }

  void examine(const DirectoryReader& reader, const QueuedFolder& folder, const DirectoryItem& item) {
    const std::string lowered = ascii_lowercase(to_utf8_lossy(item.name));
    // Matching comes before the skip test, so a folder named "node_modules" can be reported
    // although its content is not searched.
    if (matcher_.matches(lowered)) {
      add_match(reader, folder.path / item.name, item);
      if (result_.matches.size() >= limit_) return end_truncated();
    }
    // A real folder inside a canonical one is canonical as it stands; the open
    // when its turn comes refuses a link put in its place meanwhile.
    if (item.kind != EntryKind::directory || is_skipped_folder_name(lowered)) return;
    std::filesystem::path path = folder.path / item.name;
    if (reach_.reaches(path)) queue_.push_back({std::move(path), folder.depth + 1});
  }

  void add_match(const DirectoryReader& reader, const std::filesystem::path& path, const DirectoryItem& item) {
    SearchMatch match;
    match.path = path_display_text(path);
    // The bare entry name stands in when the path does not lie under the root.
    match.relative_path = path_lies_under(path, root_) ? path_display_text(path.lexically_relative(root_))
                                                       : to_utf8_lossy(item.name);
    match.type = item.kind == EntryKind::directory ? "directory" : "file";
    // The read policy is asked about regular files only; folders, links and other kinds keep this
    // value.
    match.readable = true;
    if (item.kind == EntryKind::regular) {
      // A failed stat leaves the size at its default and still reports the match.
      if (auto status = reader.stat_entry(item.name)) match.size = static_cast<std::uint64_t>(status->st_size);
      match.readable = reach_.verdict(path).readable;
    }
    result_.matches.push_back(std::move(match));
  }

  const std::filesystem::path root_;
  NameMatcher matcher_;
  std::uint64_t limit_;
  ReadReach reach_;
  std::deque<QueuedFolder> queue_;
  SearchResult result_;
  bool ended_ = false;
};

}  // namespace

bool is_skipped_folder_name(std::string_view lowered_name) {
  return std::ranges::find(kSkippedFolderNames, lowered_name) != kSkippedFolderNames.end();
}

Result<SearchResult> execute_search_files(const std::string& root, const std::string& query,
                                          std::optional<std::uint64_t> limit, const std::vector<std::string>& roots,
                                          const ProtectedLocations& protected_places) {
  ReadStart start = TRY(begin_read(root, roots, protected_places, ProtectedPlaces::out_of_reach,
                                   {"PATH_NOT_FOUND: Search root does not exist or cannot be resolved",
                                    "PATH_OUTSIDE_ALLOWED_ROOT: Search root is outside Allowed Roots"}));
  // A limit of 500 becomes 200, and a missing one becomes 50.
  const std::uint64_t bound = limit ? std::min(*limit, kMaxSearchLimit) : kDefaultSearchLimit;
  return Search(start.canonical, query, bound, std::move(start.reach)).run();
}

}  // namespace tessarune
