#pragma once
// What a shell lends the page commands besides the state and the page: where the
// sign-in tasks run, what becomes of the bridge that `connect` starts, and the
// timings of both. The defaults are the application's.

#include <functional>

#include "api/http_post.h"
#include "bridge/bridge_options.h"
#include "bridge/bridge_supervisor.h"

namespace tessarune {

struct CommandRuntime {
  // Runs a task beside the caller, which must not wait for it. Unset: a detached thread.
  std::function<void(std::function<void()>)> start_task;
  // Receives the thread of each bridge that `connect` starts. Unset: the handle is
  // dropped and the bridge runs on until it is told to stop.
  std::function<void(BridgeThread)> keep_bridge;
  HttpTimeouts sign_in_timeouts;
  BridgeOptions bridge_options;
};

}  // namespace tessarune
