#pragma once
// Opening "harness.db": once for the harness stores (HarnessDb) and once more for
// the operations store. Both openings create the folder and the file, set the busy
// timeout and bring the file to the current schema; a failure is returned as its
// text and never stops the program.

#include <atomic>
#include <filesystem>
#include <memory>

#include "harness/harness_commits.h"
#include "harness/sqlite_connection.h"
#include "platform/runtime/poisonable_mutex.h"
#include "records/result.h"

namespace tessarune {

class JournalAppendGroup;
class WalCheckpointer;

// One connection behind its mutex, shared by reference counting.
using SharedSqliteConnection = std::shared_ptr<PoisonableMutex<SqliteConnection>>;

// The harness database handle. Copies share the connection and the journal flag.
struct HarnessDb {
  // The file it was opened from.
  std::filesystem::path path;
  // Every harness statement runs on this connection, under its mutex.
  SharedSqliteConnection connection;
  // False when opened; set once an append to the event journal has failed in this
  // process, and never reset.
  std::shared_ptr<std::atomic<bool>> journal_degraded;
  // The connection commits without syncing: its commits are made durable by the
  // file's flusher (shared with the operations store), noted after every operation.
  std::shared_ptr<HarnessCommits> commits;
  // The executor's journal appends of calls side by side, made in one commit.
  std::shared_ptr<JournalAppendGroup> journal_appends;
  // A read-only connection to the same file, for the reads that place each request
  // (see with_harness_read): none for a database without a file.
  SharedSqliteConnection reader;
  // Makes the checkpoints of the harness connection's log on a thread of its own (see
  // harness/wal_checkpointer.h); none for a database without a file.
  std::shared_ptr<WalCheckpointer> checkpointer;
};

// How long a statement retries while another connection holds the file's lock.
inline constexpr int kBusyTimeoutMilliseconds = 2000;

// The harness connection commits without syncing (synchronous=NORMAL: the file's
// flusher, started here and shared with the operations store, makes commits durable
// before they are reported).
Result<HarnessDb> open_harness_db(const std::filesystem::path& path);
// The operations store's connection commits without syncing (synchronous=NORMAL:
// the file's flusher makes commits durable before they are reported) and reuses its
// compiled statements.
Result<SharedSqliteConnection> open_operations_db(const std::filesystem::path& path);
// A further connection to a file the operations store's connection has opened, for
// the store's reads: it writes nothing (query_only), so it never waits for a write,
// and it reuses its compiled statements.
Result<SharedSqliteConnection> open_operations_reader(const std::filesystem::path& path);

}  // namespace tessarune
