#pragma once
// Where each try of a connection dials: the Worker URL as saved at that moment, while
// it names the Worker that issued the connection's bridge token. A URL saved while the
// bridge retries is used by the next try when it names the same Worker; one that
// names another Worker ends the connection before the token is sent anywhere, and the
// user is told to sign in to that Worker.

#include <string_view>

#include "bridge/bridge_run.h"
#include "bridge/worker_socket_url.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kSignInToNewWorker =
    "The Worker URL was changed: sign in with GitHub to the new Worker before connecting";

struct WorkerTarget {
  // What to dial, or why the saved URL cannot be used (the try fails with that text,
  // and the bridge retries).
  Result<WorkerSocketEndpoint> endpoint;
  // The saved URL names another Worker than the token's: nothing is dialed.
  bool other_worker = false;
};

// Whether `worker_url` (as saved) names a Worker other than `token_origin`; false for a
// URL that does not parse, whose own failure is told where it is used.
bool names_other_worker(std::string_view worker_url, std::string_view token_origin);

// The target of the connection's next try, from the settings as they are now. A token
// with no Worker recorded is bound to the first Worker a try dials, through the host.
WorkerTarget next_worker_target(BridgeRun& run);

}  // namespace tessarune
