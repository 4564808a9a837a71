#pragma once
// The application's side of the bridge for tests: settings, a connection state with
// generations and a stop sender (begin and disconnect as the page commands do them),
// a reconcile list, operations in memory, and the requests that reach the two roads.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_host.h"

namespace tessarune::testing {

class FakeBridgeHost final : public BridgeHost {
 public:
  explicit FakeBridgeHost(AppConfig config);

  // What `connect` does: refused while connecting, connected or reconnecting; else a
  // new generation and stop signal, state connecting, last error cleared.
  Result<BridgeConnection> begin_bridge_connection();
  // What `disconnect` does: sends the stop, drops the sender, sets disconnected and
  // clears the last error.
  void disconnect();
  // Both, with nothing of the bridge in between (a `connect` right after `disconnect`).
  Result<BridgeConnection> disconnect_and_begin();

  void set_config(AppConfig config);
  void set_reconcile_operations(std::vector<OperationRecord> records);
  std::vector<OperationRecord> reconcile_operations() const;
  void set_coordinator_failure(std::optional<std::string> failure);
  void put_operation(OperationRecord record);

  ConnectionState connection_state() const;
  std::optional<std::string> last_error() const;
  bool has_stop_sender() const;
  BridgeGeneration generation() const;
  // Every write that took effect, in order, and every write refused as stale.
  std::vector<std::pair<ConnectionState, std::optional<std::string>>> state_writes() const;
  std::size_t stale_writes() const;

  std::vector<JsonValue> dispatches() const;
  std::vector<CommandRequest> commands() const;
  // The sender handed with the latest request, once `requests` requests (dispatches
  // and commands together) have come.
  std::optional<OutboundSender> wait_for_request_sender(std::size_t requests = 1,
                                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until the connection state is `state`.
  bool wait_for_state(ConnectionState state, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // BridgeHost
  AppConfig current_config() override;
  BridgeState snapshot_app_state() override;
  void set_connection_state(BridgeGeneration generation, ConnectionState state,
                            std::optional<std::string> last_error) override;
  void clear_connection_state(BridgeGeneration generation) override;
  std::vector<OperationRecord> take_reconcile_operations() override;
  void restore_reconcile_operations(std::vector<OperationRecord> unsent) override;
  Result<void> coordinator_status() override;
  Result<std::optional<OperationRecord>> get_operation(const std::string& operation_id) override;
  Result<OperationRecord> cancel_operation(const std::string& operation_id) override;
  void handle_worker_request(const JsonValue& dispatch, OutboundSender outbound) override;
  void start_command(CommandRequest request, OutboundSender outbound) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  AppConfig config_;
  ConnectionState state_ = ConnectionState::disconnected;
  std::optional<std::string> last_error_;
  StopSignal::Sender stop_sender_;
  BridgeGeneration generation_ = 0;
  std::vector<std::pair<ConnectionState, std::optional<std::string>>> state_writes_;
  std::size_t stale_writes_ = 0;
  std::vector<OperationRecord> reconcile_;
  std::optional<std::string> coordinator_failure_;
  std::map<std::string, OperationRecord> operations_;
  std::vector<JsonValue> dispatches_;
  std::vector<CommandRequest> commands_;
  std::optional<OutboundSender> latest_sender_;

  void disconnect_locked();
  Result<BridgeConnection> begin_locked();
};

}  // namespace tessarune::testing
