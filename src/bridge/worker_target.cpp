/*
 * Picks the address for one try, reading the settings afresh on each call. The comparison with the
 * token's origin comes before the endpoint is made, so another Worker's URL ends in the sign-in
 * failure even when that URL would itself be refused.
 */
#include "bridge/worker_target.h"

#include <string>

#include "bridge/worker_url.h"

namespace tessarune {

bool names_other_worker(std::string_view worker_url, std::string_view token_origin) {
  Result<WorkerUrl> parsed = parse_worker_url(trim_worker_url(worker_url));
  return parsed && parsed->origin() != token_origin;
}

WorkerTarget next_worker_target(BridgeRun& run) {
  const std::string worker_url = run.host->current_config().worker_url;
  std::optional<std::string>& token_origin = run.connection.token_origin;
  if (token_origin && names_other_worker(worker_url, *token_origin))
    return {fail(std::string(kSignInToNewWorker)), true};
  Result<WorkerSocketEndpoint> endpoint = worker_socket_endpoint(worker_url);
  // Only a usable URL binds the token; later calls then compare against this origin.
  if (endpoint && !token_origin) {
    token_origin = endpoint->origin;
    run.host->bind_token_origin(*token_origin);
  }
  return {std::move(endpoint)};
}

}  // namespace tessarune
