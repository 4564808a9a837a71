#pragma once
// One running instance per data folder: a lock file in the folder, held with flock
// for as long as the process runs. A lock that is held is never let go by the
// program itself, not even while it exits (its last threads may still be writing):
// the kernel lets it go with the process, however it ends (a crash or a kill
// included), so a lock never outlives its holder. The descriptor is close-on-exec:
// no program the application starts inherits it.

#include <filesystem>
#include <string>


namespace tessarune {

class InstanceLock {
 public:
  enum class State {
    held,            // this process holds it now
    held_elsewhere,  // another process holds it
    unusable,        // the lock file cannot be made or locked (see reason())
  };

  // Opens (creating it 0600, with its folder 0700, when missing) and locks
  // `lock_file` without waiting. A link in its place is not followed.
  static InstanceLock take(const std::filesystem::path& lock_file);

  State state() const { return state_; }
  // Why the lock could not be used: the system's description.
  const std::string& reason() const { return reason_; }

 private:
  InstanceLock(State state, std::string reason) : state_(state), reason_(std::move(reason)) {}
  State state_;
  std::string reason_;
};

}  // namespace tessarune
