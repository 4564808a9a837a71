#pragma once
// One running instance per data folder, held with flock for as long as the process
// runs: on the folder itself, whose open descriptor names the folder for good (a
// file in it can be removed or replaced under the holder, the folder it holds
// cannot), and on a lock file in it, which instances of earlier versions lock. A
// lock that is held is never let go by the program itself, not even while it exits
// (its last threads may still be writing): the kernel lets it go with the process,
// however it ends (a crash or a kill included), so a lock never outlives its holder.
// The descriptors are close-on-exec: no program the application starts inherits them.

#include <filesystem>
#include <string>


namespace tessarune {

class InstanceLock {
 public:
  enum class State {
    held,            // this process holds it now
    held_elsewhere,  // another process holds it
    unusable,        // the folder or lock file cannot be opened or locked (see reason())
  };

  // Opens (creating it 0700 with its missing parents) and locks the folder without
  // waiting.
  static InstanceLock take_folder(const std::filesystem::path& folder);
  // Opens (creating it 0600, with its folder 0700, when missing) and locks
  // `lock_file` without waiting. A link in its place is not followed; a folder in
  // its place cannot be locked.
  static InstanceLock take(const std::filesystem::path& lock_file);

  State state() const { return state_; }
  // Why the lock could not be used: the system's description.
  const std::string& reason() const { return reason_; }

 private:
  InstanceLock(State state, std::string reason) : state_(state), reason_(std::move(reason)) {}
  // Locks what `fd` opened (or tells why it was not opened: errno).
  static InstanceLock lock_opened(int fd);
  State state_;
  std::string reason_;
};

}  // namespace tessarune
