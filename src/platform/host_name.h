#pragma once
// The machine's host name as the operating system reports it.

#include <optional>
#include <string>

namespace tessarune {

// The host name exactly as returned, or none when the system call fails.
std::optional<std::string> machine_host_name();

}  // namespace tessarune
