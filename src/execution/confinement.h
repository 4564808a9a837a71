#pragma once
// What a program run for the agent may reach: the sandbox it is started in. The
// system is read-only, the home folder an empty one that ends with the run (with
// the trusted program folders inside it), /tmp private, and the request's roots
// writable; or, for a request of the device scope, the host's whole file system.
// Either way the places the agent never reaches are empty and read-only, the run
// has a PID namespace and /proc of its own, and no abstract Unix socket or process
// outside the run can be reached.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tessarune {

// The sandbox's maker, started by its absolute path.
inline constexpr std::string_view kBubblewrapProgram = "/usr/bin/bwrap";

struct Confinement {
  // The whole file system of the host, writable as it is (the device scope).
  bool whole_device = false;
  // Canonical folders, bound writable after the private /tmp and the empty home.
  std::vector<std::filesystem::path> writable_roots;
  // The user's home folder (empty in the sandbox), when known.
  std::optional<std::filesystem::path> home;
  // Each one that exists and lies inside what the sandbox shows is covered by an
  // empty read-only folder (or an empty file).
  std::vector<std::filesystem::path> protected_places;
  // Always kBubblewrapProgram but in the tests of a sandbox that cannot be made.
  std::filesystem::path sandbox_program{kBubblewrapProgram};
};

}  // namespace tessarune
