#pragma once
// The wake-ups of operations that wait for admission: one signal per waiting
// operation, so that a release wakes only those that can be admitted now or that it
// held back, instead of every waiter (each of which would send another "queued"
// message when refused).
//
// A waiter takes its signal and a ticket before it asks for admission, and waits on
// the ticket after a refusal; a wake that comes in between is not lost. The signals
// have their own lock, never held together with the scheduler's.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/runtime/wake_signal.h"

namespace tessarune {

class AdmissionWakeups {
 public:
  // The operation's signal, made on first use.
  std::shared_ptr<WakeSignal> signal_for(std::string_view operation_id);
  // Drops the operation's signal (it no longer waits); a waiter holding it keeps it.
  void forget(std::string_view operation_id);
  // Wakes the named operations that have a signal.
  void wake(const std::vector<std::string>& operation_ids);
  // Wakes every waiting operation.
  void wake_all();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<WakeSignal>> signals_;
};

}  // namespace tessarune
