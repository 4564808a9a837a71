#pragma once
// Building the application state at start-up. Nothing here stops the program: a
// storage failure is kept as its text in the state and answered by every later
// call that needs that storage.

#include "platform/credential_store.h"
#include "state/app_state.h"

namespace tessarune {

// In order: the harness database (opened twice, the harness connection first), the
// restart recovery of the operations store and the coordinator, the settings (the
// defaults, unsaved, when the file cannot be used), the data with the connection
// disconnected, the approval registry, the change-history folder, and the reconcile
// list. Without a user configuration folder, or with the product folder withheld
// (data_paths.h), the three storage handles hold
// "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory";
// a withheld folder also gives no change-history folder and the default settings.
// The bridge token is kept in `credentials`.
AppState create_app_state(SharedCredentialStore credentials);

// The same with the desktop's Secret Service as the credential store.
AppState create_app_state();

}  // namespace tessarune
