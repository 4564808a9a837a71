#pragma once
// Migration step 8: restores what the memories rebuild could not know. Supersede
// chains are reconstructed from the memory tools' journal; memories that look
// archived only because of the rebuild become candidates again when the journal
// shows a proposal and no forget; what cannot be reconstructed is marked with the
// archive reason "MEMORY_MIGRATION_HISTORY_UNCERTAIN". No row is deleted.

#include "harness/db_error.h"
#include "harness/sqlite_connection.h"

namespace tessarune {

// Runs inside the step's transaction; a failure leaves the rollback to the caller.
DbResult<void> repair_memory_history(SqliteConnection& connection);

}  // namespace tessarune
