#pragma once
// Application states for tests: built from their parts, with no database, so the
// state rules can be tested on their own.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "records/default_settings.h"
#include "state/app_state.h"
#include "support/memory_credential_store.h"

namespace tessarune::test {

inline constexpr const char* kTestDeviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

inline AppState bare_state(std::shared_ptr<MemoryCredentialStore> store, const std::filesystem::path& history_dir,
                           std::vector<OperationRecord> reconcile = {}) {
  AppStateData data;
  data.config = make_default_app_config("test-host", kTestDeviceId);
  return AppState{
      .harness_db = fail("no database in this test"),
      .operation_store = fail("no database in this test"),
      .coordinator = fail("no database in this test"),
      .data = std::make_shared<PoisonableMutex<AppStateData>>(std::move(data)),
      .approvals = create_approval_registry(),
      .history_dir = std::make_shared<const std::filesystem::path>(history_dir),
      .reconcile_operations = std::make_shared<PoisonableMutex<std::vector<OperationRecord>>>(std::move(reconcile)),
      .credentials = std::move(store),
  };
}

// Breaks the lock as a holder that threw would.
template <class T>
void poison(PoisonableMutex<T>& mutex) {
  (void)mutex.run([](T&) -> int { throw std::runtime_error("holder failed"); });
}

}  // namespace tessarune::test
