// The connection status of the application state: starting a connection, the
// user's disconnect and the end of the bridge supervisor.
//
// A stop signal's sending side is taken out under the data lock but sent on and
// dropped after the lock is released, since its receivers run code on a change.

#include <utility>

#include "state/app_state.h"

namespace tessarune {

void set_connection_state(const AppState& state, ConnectionState connection_state,
                          std::optional<std::string> last_error) {
  (void)state.data->run([&](AppStateData& data) {
    data.connection_state = connection_state;
    data.last_error = std::move(last_error);
  });
}

Result<BridgeConnection> begin_connecting(const AppState& state) {
  StopSignal::Sender replaced;
  auto outcome = state.data->run([&](AppStateData& data) -> Result<BridgeConnection> {
    switch (data.connection_state) {
      case ConnectionState::connecting:
      case ConnectionState::connected:
      case ConnectionState::reconnecting:
        return fail(std::string(kAlreadyConnecting));
      case ConnectionState::disconnected:
      case ConnectionState::error:
        break;
    }
    auto [sender, receiver] = StopSignal::make();
    replaced = std::exchange(data.stop_sender, std::move(sender));
    data.connection_state = ConnectionState::connecting;
    data.last_error.reset();
    return BridgeConnection{++data.bridge_generation, std::move(receiver), std::nullopt};
  });
  if (!outcome) return fail(std::string(kAppStateUnavailable));
  if (*outcome) open_approval_connection(*state.approvals, (*outcome)->generation);
  return std::move(*outcome);
}  // `replaced`, if any, is dropped here: its receivers see a stop

void set_connection_state_of(const AppState& state, BridgeGeneration generation, ConnectionState connection_state,
                             std::optional<std::string> last_error) {
  (void)state.data->run([&](AppStateData& data) {
    if (data.bridge_generation != generation) return;
    data.connection_state = connection_state;
    data.last_error = std::move(last_error);
  });
}

namespace {

bool holds_generation(const AppState& state, BridgeGeneration generation) {
  auto held = state.data->run([&](AppStateData& data) { return data.bridge_generation == generation; });
  return held && *held;
}

// Resets the approval registry (outside the data lock), then under it drops the
// session grants, takes out the stop signal's sending side and sets the state.
template <class SetState>
StopSignal::Sender end_connection(const AppState& state, SetState&& set_state) {
  reset_approval_registry(*state.approvals);
  StopSignal::Sender sender;
  (void)state.data->run([&](AppStateData& data) {
    data.session_grants.clear();
    sender = std::exchange(data.stop_sender, StopSignal::Sender());
    set_state(data);
  });
  return sender;
}

}  // namespace

void request_disconnect(const AppState& state) {
  StopSignal::Sender running = end_connection(state, [](AppStateData& data) {
    data.connection_state = ConnectionState::disconnected;
    data.last_error.reset();
  });
  running.send(true);  // no error when no receiver is left
}

void clear_connection_state(const AppState& state) {
  // The sending side is dropped on return, without a value sent.
  end_connection(state, [](AppStateData& data) {
    if (data.connection_state != ConnectionState::error) data.connection_state = ConnectionState::disconnected;
  });
}

void clear_connection_state_of(const AppState& state, BridgeGeneration generation) {
  // A newer connection's approvals, grants and stop signal are not this one's to end.
  if (!holds_generation(state, generation)) return;
  reset_approval_registry(*state.approvals);
  StopSignal::Sender sender;
  (void)state.data->run([&](AppStateData& data) {
    if (data.bridge_generation != generation) return;
    data.session_grants.clear();
    sender = std::exchange(data.stop_sender, StopSignal::Sender());
    if (data.connection_state != ConnectionState::error) data.connection_state = ConnectionState::disconnected;
  });
}

}  // namespace tessarune
