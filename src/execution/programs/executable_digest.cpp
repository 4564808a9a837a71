#include "execution/programs/executable_digest.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/clock.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"

namespace tessarune {
namespace {

// How far back a file's change time must lie before its digest is kept.
constexpr std::int64_t kSettledMillis = 2000;
// The most digests kept; programs run by the agent are few, so the cache is simply
// emptied when it is full.
constexpr std::size_t kMostKeptDigests = 512;

struct FileIdentity {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modified_sec;
  std::int64_t modified_nsec;
  std::int64_t changed_sec;
  std::int64_t changed_nsec;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& status) {
  return {status.st_dev,          status.st_ino,          status.st_size,         status.st_mtim.tv_sec,
          status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

struct IdentityHash {
  std::size_t operator()(const FileIdentity& id) const {
    std::size_t hash = std::hash<std::uint64_t>()(id.inode);
    for (std::int64_t part : {static_cast<std::int64_t>(id.device), static_cast<std::int64_t>(id.size), id.modified_sec,
                              id.modified_nsec, id.changed_sec, id.changed_nsec})
      hash = hash * 1099511628211u ^ std::hash<std::int64_t>()(part);
    return hash;
  }
};

class DigestCache {
 public:
  std::optional<std::string> find(const FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    auto found = digests_.find(identity);
    if (found == digests_.end()) return std::nullopt;
    return found->second;
  }
  void keep(const FileIdentity& identity, const std::string& digest) {
    std::lock_guard lock(mutex_);
    if (digests_.size() >= kMostKeptDigests) digests_.clear();
    digests_[identity] = digest;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<FileIdentity, std::string, IdentityHash> digests_;
};

DigestCache& cache() {
  static DigestCache instance;
  return instance;
}

std::atomic<std::uint64_t> hash_count{0};

bool settled(const struct stat& status) {
  const std::int64_t changed_millis =
      static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000 + status.st_ctim.tv_nsec / 1'000'000;
  return changed_millis <= unix_millis_now() - kSettledMillis;
}

}  // namespace

Result<OpenedProgram> open_program(const std::filesystem::path& path) {
  // Non-blocking, so that a pipe put in the program's place is refused, never waited on.
  OpenedProgram opened{OwnedFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)), {}};
  if (!opened.file.valid()) return fail(std::strerror(errno));
  if (::fstat(opened.file.get(), &opened.status) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(opened.status.st_mode)) return fail(std::string(kNotARegularFile));
  return opened;
}

Result<std::string> executable_sha256(int fd, const struct stat& status) {
  const FileIdentity identity = identity_of(status);
  if (std::optional<std::string> known = cache().find(identity)) return std::move(*known);
  hash_count.fetch_add(1, std::memory_order_relaxed);
  std::string digest = TRY(sha256_hex_of_file(fd));
  // Kept only when the file was the same before and after the read, and settled.
  struct stat after {};
  if (!digest.empty() && settled(status) && ::fstat(fd, &after) == 0 && identity_of(after) == identity)
    cache().keep(identity, digest);
  return digest;
}

std::uint64_t executable_hash_count() { return hash_count.load(std::memory_order_relaxed); }

}  // namespace tessarune
