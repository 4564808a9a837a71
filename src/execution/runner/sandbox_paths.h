#pragma once
// Fixed places inside the sandbox that every program of the agent runs in.

#include <string_view>

namespace tessarune {

// An empty, read-only git configuration file, mounted into the sandbox's private /tmp:
// the global and system configuration of the agent's git runs. git writes a
// configuration file by renaming a lock file over it, which a mount point refuses, so
// no run can plant settings there (nor replace a device, as /dev/null would be).
inline constexpr std::string_view kSandboxEmptyGitConfig = "/tmp/.tessarune-git/config";

}  // namespace tessarune
