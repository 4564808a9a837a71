#pragma once
// One instance of the application per user and data folder (the product folder: the
// settings, the harness database, the change history). Every start, the window's and
// the headless driver's, claims the folder before it opens anything in it; a start
// that finds the folder in use ends at once and never opens the files beside the
// running instance (whose start-up recovery, approvals and connection they are).
// The running window also listens for a second start of the window, which asks it
// to come to the front instead of starting a second one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_lock.h"
#include "platform/owned_fd.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kInstanceLockFileName = "instance.lock";
inline constexpr std::string_view kInstanceCallFileName = "instance.sock";
// The exit status of a start that ends because another instance holds the folder.
inline constexpr int kAnotherInstanceExitStatus = 1;

class DataFolderClaim {
 public:
  // Takes the folder's instance lock ("instance.lock"), held until the process ends.
  // Without a user folder there is no folder to claim (the storage tells its own
  // failure). A lock file that cannot be used does not stop the start, which never
  // stops for storage; the reason goes to standard error.
  static DataFolderClaim take();

  // Another instance holds the folder: this start must end.
  bool held_elsewhere() const;
  // "Another instance of Tessarune is running with the data folder '<folder>'".
  std::string held_elsewhere_text() const;

  // While this start holds the folder: listens for a later start's call
  // ("instance.sock"), for the window to come to the front on each.
  Result<OwnedFd> listen_for_calls() const;
  // When another instance holds the folder: calls it, so that its window comes to
  // the front; fails when it listens for no call (the headless driver never does).
  Result<void> call_holder() const;

 private:
  DataFolderClaim(std::optional<std::filesystem::path> folder, std::optional<InstanceLock> lock)
      : folder_(std::move(folder)), lock_(std::move(lock)) {}
  std::optional<std::filesystem::path> folder_;
  std::optional<InstanceLock> lock_;
};

}  // namespace tessarune
