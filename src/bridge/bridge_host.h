#pragma once
// What the bridge needs of the application that runs it: the settings, the connection
// state, the reconcile list, the operations and the two roads of incoming requests.
// The application state implements it; tests use a fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operations/command_request.h"
#include "operations/outbound/outbound_queue.h"
#include "permissions/request_connection.h"
#include "platform/runtime/stop_signal.h"
#include "records/json/value.h"
#include "records/operation_record.h"
#include "records/page_state.h"
#include "records/result.h"

namespace tessarune {

// Every connect makes a new generation. The host remembers the generation of the
// connection it last began (beside that connection's stop sender); writes that carry an
// older generation change nothing, so a supervisor that is still winding down cannot
// touch a newer connection's state.
using BridgeGeneration = ConnectionGeneration;

// What beginning a connection gives the supervisor: its generation, the receiving
// end of its stop signal, and the Worker that issued the connection's bridge token
// (its origin, WorkerUrl::origin), none for a token stored before the Worker was
// recorded with it. Each try dials the Worker URL saved at that moment, and only
// while it names that Worker: the token is never sent to another.
struct BridgeConnection {
  BridgeGeneration generation = 0;
  StopSignal::Receiver stop;
  std::optional<std::string> token_origin;
};

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;

  // A copy of the current settings.
  virtual AppConfig current_config() = 0;
  // The connection's token had no Worker recorded, and its first try dials the Worker
  // of `origin`: the token belongs to that Worker from now on, for later connections
  // too. A Worker recorded meanwhile (by a sign-in) is kept.
  virtual void bind_token_origin(const std::string& origin) { (void)origin; }
  // The state snapshot that "bridge-state" carries.
  virtual BridgeState snapshot_app_state() = 0;

  // While the host still holds `generation`: sets the connection state and replaces the
  // last error (none clears it). Otherwise nothing.
  virtual void set_connection_state(BridgeGeneration generation, ConnectionState state,
                                    std::optional<std::string> last_error) = 0;
  // While the host still holds `generation`: resets pending approvals, empties the
  // session grants, drops the stop sender without sending and sets disconnected; the
  // last error stays. Otherwise nothing.
  virtual void clear_connection_state(BridgeGeneration generation) = 0;

  // The operations that the restart recovery ended, in their order; leaves the list empty.
  virtual std::vector<OperationRecord> take_reconcile_operations() = 0;
  // Puts records that could not be reported back at the front of the list, in their
  // order, for the next connection.
  virtual void restore_reconcile_operations(std::vector<OperationRecord> unsent) = 0;

  // Nothing while the operation coordinator runs; else the text of the failure that
  // kept it from starting.
  virtual Result<void> coordinator_status() = 0;
  // The stored operation, none when there is no such operation, or a storage error.
  virtual Result<std::optional<OperationRecord>> get_operation(const std::string& operation_id) = 0;
  // The operation after the cancel, or the error text.
  virtual Result<OperationRecord> cancel_operation(const std::string& operation_id) = 0;
  // What a reply about the operation this thread last read or changed must wait for
  // (OperationStore::flush_mark); nothing when the host keeps no durable store.
  virtual FlushMark operations_flush_mark() { return {}; }

  // An "operation_dispatch" object, handed over on the session's thread; every answer
  // goes through `outbound`. The host may record it on another thread, in the order
  // the dispatches came.
  virtual void handle_worker_request(const JsonValue& dispatch, OutboundSender outbound) = 0;
  // Waits until every dispatch handed over so far is recorded and answered, so that
  // what the session handles next sees them, and answers after them.
  virtual void wait_for_dispatches_recorded() {}
  // A "command": resolves its workspace and trust policy and starts its task, which
  // answers through `outbound`; must not wait for the task.
  virtual void start_command(CommandRequest request, OutboundSender outbound) = 0;
};

using BridgeHostHandle = std::shared_ptr<BridgeHost>;

}  // namespace tessarune
