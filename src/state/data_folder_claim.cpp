/*
 * Claims the product folder for this process and turns the lock's state into what a start may do
 * next. After take(), a start that holds the folder can listen for calls, one that finds it held
 * elsewhere can call the holder, and one whose lock is unusable can go on with the folder
 * withheld. Without a folder there is no lock, and none of these applies.
 */
#include "state/data_folder_claim.h"

#include <cstdio>

#include "platform/data_dirs.h"
#include "platform/instance_call.h"
#include "records/json/utf8.h"
#include "state/data_paths.h"

namespace tessarune {
namespace {

std::string folder_text(const std::optional<std::filesystem::path>& folder) {
  return to_utf8_lossy(folder ? folder->string() : std::string());
}

}  // namespace

DataFolderClaim DataFolderClaim::take() {
  std::optional<std::filesystem::path> folder = product_dir();
  if (!folder) return DataFolderClaim(std::nullopt, std::nullopt);
  InstanceLock lock = InstanceLock::take_folder(*folder);
  // The second lock's result replaces the first's, so held() is true only when both were obtained.
  if (lock.state() == InstanceLock::State::held) lock = InstanceLock::take(*folder / kInstanceLockFileName);
  return DataFolderClaim(std::move(folder), std::move(lock));
}

bool DataFolderClaim::held() const { return lock_ && lock_->state() == InstanceLock::State::held; }

bool DataFolderClaim::held_elsewhere() const {
  return lock_ && lock_->state() == InstanceLock::State::held_elsewhere;
}

std::string DataFolderClaim::refusal_text() const {
  return "Another instance of Tessarune is running with the data folder '" + folder_text(folder_) + "'";
}

void DataFolderClaim::go_on_without_folder() const {
  // Acts on an unusable lock alone; held and held-elsewhere claims pass through unchanged.
  if (!lock_ || lock_->state() != InstanceLock::State::unusable) return;
  withhold_product_folder();
  std::fprintf(stderr,
               "The data folder '%s' cannot be locked against a second instance: %s; this start opens nothing in it\n",
               folder_text(folder_).c_str(), lock_->reason().c_str());
}

Result<OwnedFd> DataFolderClaim::listen_for_calls() const {
  if (!held()) return fail("the data folder is not held by this start");
  // folder_ is set whenever a lock exists, so the check above also covers this dereference.
  return listen_for_instance_calls(*folder_ / kInstanceCallFileName);
}

Result<void> DataFolderClaim::call_holder() const {
  if (!held_elsewhere()) return fail("no other instance holds the data folder");
  return call_running_instance(*folder_ / kInstanceCallFileName);
}

}  // namespace tessarune
