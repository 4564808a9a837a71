#pragma once
// The change-history index as the page's state shows it. The state is snapshotted for
// every page event, and reading and parsing "index.json" each time is most of a
// snapshot's cost, so the records are kept and the file is read again only when it
// may have changed: after a save in this process (history_index_saves), or when the
// file's identity (device, inode, size, modification and change times) differs from
// the one read, which also catches a file replaced from outside.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "records/change_record.h"

namespace tessarune {

class HistoryIndexCache {
 public:
  // What load_history_index(history_dir) answers now.
  std::vector<ChangeRecord> load(const std::filesystem::path& history_dir);

 private:
  // The file as lstat saw it; none when it could not be seen (missing, for one).
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity& other) const;
  };
  struct Known {
    std::filesystem::path history_dir;
    std::uint64_t saves = 0;  // history_index_saves() before the read
    std::optional<FileIdentity> file;
    std::vector<ChangeRecord> records;
  };
  static std::optional<FileIdentity> identity_of(const std::filesystem::path& file);

  std::mutex mutex_;
  std::optional<Known> known_;
};

}  // namespace tessarune
