/*
 * Takes an exclusive flock on a folder or on a file in it, after creating missing folders, and
 * reports the outcome as a state. Both entry points only open their target; the shared step then
 * locks it and, on success, gives up ownership of the descriptor so that no destructor closes it.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "platform/owned_fd.h"
#include "platform/private_files.h"

namespace tessarune {

InstanceLock InstanceLock::lock_opened(int opened) {
  OwnedFd fd(opened);
  if (!fd.valid()) return InstanceLock(State::unusable, std::strerror(errno));
  int locked;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // A flock belongs to the open file description, so a second take within this same process ends
    // here too.
    if (errno == EWOULDBLOCK) return InstanceLock(State::held_elsewhere, "");
    return InstanceLock(State::unusable, std::strerror(errno));
  }
  // Kept open, and so locked, until the process ends.
  (void)fd.release();
  return InstanceLock(State::held, "");
}

InstanceLock InstanceLock::take_folder(const std::filesystem::path& folder) {
  if (std::error_code error = create_private_directories(folder)) return InstanceLock(State::unusable, error.message());
  return lock_opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

InstanceLock InstanceLock::take(const std::filesystem::path& lock_file) {
  if (std::error_code error = create_private_directories(lock_file.parent_path()))
    return InstanceLock(State::unusable, error.message());
  return lock_opened(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
}

}  // namespace tessarune
