#pragma once
// The application state as the bridge's host: the bridge reads the settings and the
// snapshot, writes the connection state of its own generation, reports the restart
// recovery's operations and hands incoming requests to the operation lifecycle.

#include <memory>

#include "bridge/bridge_host.h"
#include "operations/detached_tasks.h"
#include "operations/executor_seam.h"
#include "operations/intake_order.h"
#include "page_events/page_events.h"
#include "state/app_state.h"
#include "state/app_state_operations.h"

namespace tessarune {

// At most this many request tasks of one connection run at once; further requests
// are refused until some end. A task waits for at most one approval at a time, so
// this bounds the connection's pending approvals too.
inline constexpr std::size_t kRequestTasksPerConnection = 32;

class AppStateBridgeHost : public BridgeHost {
 public:
  // `seam` runs the actions of both request roads. The request tasks run as requests
  // of the connection `generation` (0: of no connection; tests).
  AppStateBridgeHost(AppState state, PageEventsHandle events, ExecutorSeam seam = default_executor_seam(),
                     BridgeGeneration generation = 0);

  AppConfig current_config() override { return tessarune::current_config(state_); }
  void bind_token_origin(const std::string& origin) override;
  BridgeState snapshot_app_state() override { return tessarune::snapshot_app_state(state_); }
  void set_connection_state(BridgeGeneration generation, ConnectionState connection_state,
                            std::optional<std::string> last_error) override {
    set_connection_state_of(state_, generation, connection_state, std::move(last_error));
  }
  void clear_connection_state(BridgeGeneration generation) override { clear_connection_state_of(state_, generation); }
  std::vector<OperationRecord> take_reconcile_operations() override {
    return tessarune::take_reconcile_operations(state_);
  }
  void restore_reconcile_operations(std::vector<OperationRecord> unsent) override {
    tessarune::restore_reconcile_operations(state_, std::move(unsent));
  }

  Result<void> coordinator_status() override;
  Result<std::optional<OperationRecord>> get_operation(const std::string& operation_id) override;
  Result<OperationRecord> cancel_operation(const std::string& operation_id) override;
  FlushMark operations_flush_mark() override;
  void handle_worker_request(const JsonValue& dispatch, OutboundSender outbound) override;
  void wait_for_dispatches_recorded() override { intake_order_.wait_for_earlier(); }
  void start_command(CommandRequest request, OutboundSender outbound) override;

  const AppState& state() const { return state_; }
  const PageEventsHandle& events() const { return events_; }
  // The request tasks this host started that are still running.
  DetachedTasks& tasks() { return tasks_; }

 private:
  AppState state_;
  OperationsContext operations_;  // the state as the request tasks see it
  PageEventsHandle events_;
  ExecutorSeam seam_;
  DetachedTasks tasks_;
  IntakeOrder intake_order_;
};

}  // namespace tessarune
