/*
 * Runs a data sync through the installed replacement, or through fdatasync when there is none. One
 * mutex guards the replacement slot; nested scoped replacements must end in reverse order, since
 * each puts back what it found.
 */
#include "platform/file_sync.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace tessarune {
namespace {

std::mutex sync_mutex;
std::function<Result<void>(int)>& installed_sync() {
  static std::function<Result<void>(int)> sync;
  return sync;
}

Result<void> system_sync(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return fail(std::string("fdatasync failed: ") + std::strerror(errno));
  }
  return {};
}

}  // namespace

Result<void> sync_file_data(int fd) {
  std::function<Result<void>(int)> sync;
  {
    // Only the copy is made under the lock, so a sync that blocks holds up neither other syncs nor
    // a swap.
    std::lock_guard lock(sync_mutex);
    sync = installed_sync();
  }
  return sync ? sync(fd) : system_sync(fd);
}

ScopedFileSync::ScopedFileSync(std::function<Result<void>(int fd)> sync) {
  std::lock_guard lock(sync_mutex);
  previous_ = std::exchange(installed_sync(), std::move(sync));
}

ScopedFileSync::~ScopedFileSync() {
  std::lock_guard lock(sync_mutex);
  installed_sync() = std::move(previous_);
}

}  // namespace tessarune
