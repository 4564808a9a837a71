#pragma once
// One instance of the application per user and data folder (the product folder: the
// settings, the harness database, the change history). Every start, the window's and
// the headless driver's, claims the folder before it opens anything in it. A start
// that finds the folder in use ends at once and never opens the files beside the
// running instance (whose start-up recovery, approvals and connection they are). A
// start that cannot make the claim for any other reason (a file where the folder
// goes, a read-only mount, a lock file that cannot be opened) goes on without the
// folder: it opens nothing in it (no settings are read or written, no database, no
// change history), and the storage answers as without a data folder
// ("PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory").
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
  // Locks the folder itself, then its "instance.lock" (which earlier versions lock),
  // both held until the process ends: removing or replacing the lock file under a
  // running instance takes nothing away from it. Without a user folder there is no
  // folder to claim (the storage tells its own failure).
  static DataFolderClaim take();

  // This start holds the folder.
  bool held() const;
  // Another instance holds the folder: this start must end.
  bool held_elsewhere() const;
  // Why this start ends: "Another instance of Tessarune is running with the data
  // folder '<folder>'".
  std::string refusal_text() const;

  // For a start that neither holds the folder nor found it held: withholds the
  // product folder's files for the rest of the process (state/data_paths.h) and tells
  // why on the error stream: "The data folder '<folder>' cannot be locked against a
  // second instance: <reason>; this start opens nothing in it". Nothing happens
  // without a user folder, where there is nothing to withhold.
  void go_on_without_folder() const;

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
