#pragma once
// How a second start of the application asks the running instance to show itself: a
// Unix socket in the data folder, on which the running window listens. A connection
// is the whole request; nothing is written or read on it.

#include <filesystem>

#include "platform/owned_fd.h"
#include "records/result.h"

namespace tessarune {

// Listens on `socket_path`, non-blocking and close-on-exec, after removing what an
// earlier instance left there: only the holder of the data folder's instance lock
// calls this. Fails with the system's description.
Result<OwnedFd> listen_for_instance_calls(const std::filesystem::path& socket_path);

// Accepts and ends one waiting call; answers whether there was one.
bool take_instance_call(int listening_fd);

// Calls the instance that listens on `socket_path`; fails with the system's
// description when none does.
Result<void> call_running_instance(const std::filesystem::path& socket_path);

}  // namespace tessarune
