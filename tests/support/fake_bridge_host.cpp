/*
 * Keeps the bridge's application side in memory behind one mutex, so each call sees and changes a
 * consistent whole. Beginning a connection raises the generation, and later state writes must
 * carry that number or they are only counted as stale. Incoming dispatches and commands are stored
 * with the newest outbound sender. State changes and arriving requests notify one condition
 * variable, on which the two wait methods sleep.
 */
#include "support/fake_bridge_host.h"

namespace tessarune::testing {

FakeBridgeHost::FakeBridgeHost(AppConfig config) : config_(std::move(config)) {}

Result<BridgeConnection> FakeBridgeHost::begin_bridge_connection() {
  std::lock_guard lock(mutex_);
  return begin_locked();
}

void FakeBridgeHost::disconnect() {
  std::lock_guard lock(mutex_);
  disconnect_locked();
}

// Both steps run under one lock. Disconnecting leaves the generation as it is, so a late write
// from the old connection would still be accepted between them; once begin has raised the number,
// that write is stale.
Result<BridgeConnection> FakeBridgeHost::disconnect_and_begin() {
  std::lock_guard lock(mutex_);
  disconnect_locked();
  return begin_locked();
}

// The caller holds mutex_. A refusal changes nothing: generation, stop sender and last error stay
// as they were.
Result<BridgeConnection> FakeBridgeHost::begin_locked() {
  if (state_ == ConnectionState::connecting || state_ == ConnectionState::connected ||
      state_ == ConnectionState::reconnecting)
    return fail("Bridge is already connected or connecting");
  auto [sender, receiver] = StopSignal::make();
  stop_sender_ = std::move(sender);
  // The first connection gets generation 1. After another disconnect and begin the current number
  // is 2, and a write carrying 1 only raises stale_writes_.
  ++generation_;
  state_ = ConnectionState::connecting;
  last_error_.reset();
  changed_.notify_all();
  return BridgeConnection{generation_, std::move(receiver), std::nullopt};
}

// The caller holds mutex_. This change is not added to state_writes_, which records only writes
// that came through the BridgeHost interface.
void FakeBridgeHost::disconnect_locked() {
  // Held in a local, the sender is destroyed when this function returns, after the stop has been
  // sent.
  StopSignal::Sender sender = std::move(stop_sender_);
  sender.send(true);
  state_ = ConnectionState::disconnected;
  last_error_.reset();
  changed_.notify_all();
}

void FakeBridgeHost::set_config(AppConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

void FakeBridgeHost::set_reconcile_operations(std::vector<OperationRecord> records) {
  std::lock_guard lock(mutex_);
  reconcile_ = std::move(records);
}

std::vector<OperationRecord> FakeBridgeHost::reconcile_operations() const {
  std::lock_guard lock(mutex_);
  return reconcile_;
}

void FakeBridgeHost::set_coordinator_failure(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  coordinator_failure_ = std::move(failure);
}

void FakeBridgeHost::put_operation(OperationRecord record) {
  std::lock_guard lock(mutex_);
  // The key is read before the assignment moves the record's contents. A record with the same id
  // replaces the earlier one.
  operations_[record.operation_id] = std::move(record);
}

ConnectionState FakeBridgeHost::connection_state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::optional<std::string> FakeBridgeHost::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

bool FakeBridgeHost::has_stop_sender() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(stop_sender_);
}

BridgeGeneration FakeBridgeHost::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::vector<std::pair<ConnectionState, std::optional<std::string>>> FakeBridgeHost::state_writes() const {
  std::lock_guard lock(mutex_);
  return state_writes_;
}

std::size_t FakeBridgeHost::stale_writes() const {
  std::lock_guard lock(mutex_);
  return stale_writes_;
}

std::vector<JsonValue> FakeBridgeHost::dispatches() const {
  std::lock_guard lock(mutex_);
  return dispatches_;
}

std::vector<CommandRequest> FakeBridgeHost::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::optional<OutboundSender> FakeBridgeHost::wait_for_request_sender(std::size_t requests,
                                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts everything since construction: one dispatch plus one command satisfies 2. The sender
  // returned is the newest, which may belong to a later request than the one waited for.
  if (!changed_.wait_for(lock, timeout, [&] { return dispatches_.size() + commands_.size() >= requests; }))
    return std::nullopt;
  return latest_sender_;
}

bool FakeBridgeHost::wait_for_state(ConnectionState state, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Looks at the current state only, so a state that was entered and left again before this thread
  // woke is missed; state_writes() still lists accepted writes.
  return changed_.wait_for(lock, timeout, [&] { return state_ == state; });
}

AppConfig FakeBridgeHost::current_config() {
  std::lock_guard lock(mutex_);
  return config_;
}

BridgeState FakeBridgeHost::snapshot_app_state() {
  std::lock_guard lock(mutex_);
  BridgeState state;
  state.config = config_;
  state.authenticated = true;
  state.connection_state = state_;
  state.last_error = last_error_;
  return state;
}

void FakeBridgeHost::set_connection_state(BridgeGeneration generation, ConnectionState state,
                                          std::optional<std::string> last_error) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) {
    ++stale_writes_;
    return;
  }
  state_ = state;
  // Copied here because the next line moves the argument into the history.
  last_error_ = last_error;
  state_writes_.emplace_back(state, std::move(last_error));
  changed_.notify_all();
}

void FakeBridgeHost::clear_connection_state(BridgeGeneration generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) {
    ++stale_writes_;
    return;
  }
  // The sender is replaced without sending a stop. last_error_ is kept, so the reason a connection
  // ended stays readable after the clear.
  stop_sender_ = StopSignal::Sender();
  state_ = ConnectionState::disconnected;
  state_writes_.emplace_back(state_, last_error_);
  changed_.notify_all();
}

std::vector<OperationRecord> FakeBridgeHost::take_reconcile_operations() {
  std::lock_guard lock(mutex_);
  // Leaves the list empty, so a second take gets nothing until records are set or restored.
  return std::exchange(reconcile_, {});
}

void FakeBridgeHost::restore_reconcile_operations(std::vector<OperationRecord> unsent) {
  std::lock_guard lock(mutex_);
  // Unsent records go ahead of those set meanwhile: restoring B while the list holds C gives B, C.
  unsent.insert(unsent.end(), reconcile_.begin(), reconcile_.end());
  reconcile_ = std::move(unsent);
}

Result<void> FakeBridgeHost::coordinator_status() {
  std::lock_guard lock(mutex_);
  if (coordinator_failure_) return fail(*coordinator_failure_);
  return {};
}

Result<std::optional<OperationRecord>> FakeBridgeHost::get_operation(const std::string& operation_id) {
  std::lock_guard lock(mutex_);
  auto found = operations_.find(operation_id);
  // An unknown id is a success holding no record, whereas cancel_operation() answers it with an
  // error.
  if (found == operations_.end()) return std::optional<OperationRecord>();
  return std::optional<OperationRecord>(found->second);
}

Result<OperationRecord> FakeBridgeHost::cancel_operation(const std::string& operation_id) {
  std::lock_guard lock(mutex_);
  auto found = operations_.find(operation_id);
  if (found == operations_.end())
    return fail("OPERATION_NOT_FOUND", "Operation '" + operation_id + "' not found");
  // An operation already in a terminal state keeps it, and the caller gets that record back
  // unchanged.
  if (!is_terminal_operation_state(found->second.state)) found->second.state = OperationState::cancelled;
  return found->second;
}

void FakeBridgeHost::handle_worker_request(const JsonValue& dispatch, OutboundSender outbound) {
  std::lock_guard lock(mutex_);
  dispatches_.push_back(dispatch);
  latest_sender_ = std::move(outbound);
  changed_.notify_all();
}

void FakeBridgeHost::start_command(CommandRequest request, OutboundSender outbound) {
  std::lock_guard lock(mutex_);
  commands_.push_back(std::move(request));
  latest_sender_ = std::move(outbound);
  changed_.notify_all();
}

}  // namespace tessarune::testing
