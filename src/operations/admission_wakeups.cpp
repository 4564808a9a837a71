/*
 * Maps operation ids to shared signals and notifies the ones asked for. The lock covers only the
 * map: both wake methods copy the shared pointers under it first, so a signal that forget() erases
 * meanwhile stays alive until it is notified.
 */
#include "operations/admission_wakeups.h"

namespace tessarune {

std::shared_ptr<WakeSignal> AdmissionWakeups::signal_for(std::string_view operation_id) {
  std::lock_guard lock(mutex_);
  // Indexing inserts an empty pointer for an unknown id.
  std::shared_ptr<WakeSignal>& signal = signals_[std::string(operation_id)];
  if (!signal) signal = std::make_shared<WakeSignal>();
  return signal;
}

void AdmissionWakeups::forget(std::string_view operation_id) {
  std::lock_guard lock(mutex_);
  signals_.erase(std::string(operation_id));
}

void AdmissionWakeups::wake(const std::vector<std::string>& operation_ids) {
  std::vector<std::shared_ptr<WakeSignal>> woken;
  {
    std::lock_guard lock(mutex_);
    for (const std::string& operation_id : operation_ids) {
      // Looked up with find, so an id without a signal gains no entry.
      if (auto found = signals_.find(operation_id); found != signals_.end()) woken.push_back(found->second);
    }
  }
  // Notified outside the lock.
  for (const auto& signal : woken) signal->notify_all();
}

void AdmissionWakeups::wake_all() {
  std::vector<std::shared_ptr<WakeSignal>> woken;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [operation_id, signal] : signals_) woken.push_back(signal);
  }
  for (const auto& signal : woken) signal->notify_all();
}

}  // namespace tessarune
