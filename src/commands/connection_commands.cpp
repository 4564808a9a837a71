// `connect`: starts the bridge to the Worker with the stored bridge token. The
// bridge reports its progress to the page itself.

#include <memory>

#include "bridge/bridge_supervisor.h"
#include "bridge/worker_target.h"
#include "commands/page_commands.h"
#include "state/app_state_bridge_host.h"
#include "state/bridge_token.h"
#include "state/bridge_token_origin.h"

namespace tessarune {

Result<BridgeState> connect(const PageEventsHandle& app, const AppState& state, const CommandRuntime& runtime) {
  AppConfig config = current_config(state);
  if (config.allowed_roots.empty()) return fail("Add at least one Allowed Root before connecting");
  // Read once: every reconnect of this connection uses it.
  std::optional<std::string> token = read_bridge_token(*state.credentials, config.device_id);
  if (!token) return fail("Sign in with GitHub before connecting");
  // The token goes only to the Worker that issued it.
  std::optional<std::string> token_origin = read_token_origin(config.device_id);
  if (token_origin && names_other_worker(config.worker_url, *token_origin)) return fail(std::string(kSignInToNewWorker));
  BridgeConnection connection = TRY(begin_connecting(state));
  connection.token_origin = std::move(token_origin);
  // The answer is the state the command made: once the bridge runs, it may connect
  // (and report that itself) before a snapshot taken afterwards.
  BridgeState answer = snapshot_app_state(state);
  auto host = std::make_shared<AppStateBridgeHost>(state, app, default_executor_seam(), connection.generation);
  BridgeThread bridge =
      spawn_bridge(app, std::move(host), std::move(*token), std::move(connection), runtime.bridge_options);
  if (runtime.keep_bridge) runtime.keep_bridge(std::move(bridge));
  return answer;
}

}  // namespace tessarune
