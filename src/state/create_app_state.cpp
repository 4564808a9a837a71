#include "state/create_app_state.h"

#include "execution/programs/trusted_programs.h"
#include "harness/db_lock.h"
#include "mutation/history_dir.h"
#include "platform/clock.h"
#include "state/data_paths.h"
#include "state/settings_file.h"

namespace tessarune {
namespace {

struct Storage {
  Result<HarnessDb> harness_db;
  Result<SharedOperationStore> operation_store;
  Result<SharedOperationCoordinator> coordinator;
  std::vector<OperationRecord> reconcile_operations;
};

Storage open_storage() {
  auto path = harness_db_path();
  if (!path) return {fail(path.error()), fail(path.error()), fail(path.error()), {}};
  Storage storage;
  storage.harness_db = open_harness_db(*path);
  // Every request's intake lists the registered workspaces, and the tools run the same
  // few queries again and again: the harness connection keeps its compiled statements.
  if (storage.harness_db) {
    (void)with_harness_db(*storage.harness_db, [](SqliteConnection& connection) -> Result<void> {
      connection.reuse_statements();
      return {};
    });
  }
  auto connection = open_operations_db(*path);
  if (!connection) {
    storage.operation_store = fail(connection.error());
    storage.coordinator = fail(connection.error());
    return storage;
  }
  // One flusher syncs the file's log for the commits of both connections.
  std::shared_ptr<CommitFlusher> flusher =
      storage.harness_db && storage.harness_db->commits ? storage.harness_db->commits->flusher() : nullptr;
  auto store = std::make_shared<OperationStore>(std::move(*connection), std::move(flusher));
  // A failed recovery is dropped: the coordinator is built all the same.
  if (auto recovered = store->recover_operations_after_restart(unix_millis_now()))
    storage.reconcile_operations = std::move(*recovered);
  storage.operation_store = store;
  storage.coordinator = build_operation_coordinator(store);
  return storage;
}

}  // namespace

AppState create_app_state(SharedCredentialStore credentials) {
  Storage storage = open_storage();
  AppStateData data;
  SettingsRead settings = read_settings();
  // The page shows the last error: a settings file that could not be used is told
  // there, once, until the next connect clears it.
  data.last_error = keep_unreadable_settings(settings);
  data.config = std::move(settings.config);
  // The system's git and gh, known from now on by what they are (a file put at their
  // paths later is an ordinary program until the next start).
  load_trusted_programs(data.config.allowed_roots);
  // The members are made in the order written.
  return AppState{
      .harness_db = std::move(storage.harness_db),
      .operation_store = std::move(storage.operation_store),
      .coordinator = std::move(storage.coordinator),
      .data = std::make_shared<PoisonableMutex<AppStateData>>(std::move(data)),
      .approvals = create_approval_registry(),
      .history_dir = product_folder_withheld() ? nullptr
                                               : std::make_shared<const std::filesystem::path>(prepare_history_dir()),
      .reconcile_operations =
          std::make_shared<PoisonableMutex<std::vector<OperationRecord>>>(std::move(storage.reconcile_operations)),
      .credentials = std::move(credentials),
  };
}

AppState create_app_state() { return create_app_state(make_secret_service_store()); }

}  // namespace tessarune
