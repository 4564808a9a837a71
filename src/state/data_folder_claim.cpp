#include "state/data_folder_claim.h"

#include <cstdio>

#include "platform/data_dirs.h"
#include "platform/instance_call.h"
#include "records/json/utf8.h"

namespace tessarune {

DataFolderClaim DataFolderClaim::take() {
  std::optional<std::filesystem::path> folder = product_dir();
  if (!folder) return DataFolderClaim(std::nullopt, std::nullopt);
  InstanceLock lock = InstanceLock::take(*folder / kInstanceLockFileName);
  if (lock.state() == InstanceLock::State::unusable) {
    std::fprintf(stderr, "Warning: the data folder '%s' cannot be locked against a second instance: %s\n",
                 to_utf8_lossy(folder->string()).c_str(), lock.reason().c_str());
  }
  return DataFolderClaim(std::move(folder), std::move(lock));
}

bool DataFolderClaim::held_elsewhere() const {
  return lock_ && lock_->state() == InstanceLock::State::held_elsewhere;
}

std::string DataFolderClaim::held_elsewhere_text() const {
  return "Another instance of Tessarune is running with the data folder '" +
         to_utf8_lossy(folder_ ? folder_->string() : std::string()) + "'";
}

Result<OwnedFd> DataFolderClaim::listen_for_calls() const {
  if (!lock_ || lock_->state() != InstanceLock::State::held) return fail("the data folder is not held by this start");
  return listen_for_instance_calls(*folder_ / kInstanceCallFileName);
}

Result<void> DataFolderClaim::call_holder() const {
  if (!held_elsewhere()) return fail("no other instance holds the data folder");
  return call_running_instance(*folder_ / kInstanceCallFileName);
}

}  // namespace tessarune
