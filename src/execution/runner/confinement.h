#pragma once
// What a program run for the agent may reach: the sandbox it is started in. The
// system is read-only, the home folder an empty one that ends with the run (with
// the trusted program folders inside it), /tmp private, and the request's roots
// writable; or, for a request of the device scope, the host's whole file system,
// but for its runtime folders (/run and the user's $XDG_RUNTIME_DIR), whose daemons'
// sockets are covered. Either way the places the agent never reaches are empty and
// read-only, the roots cannot be renamed, the run has a PID namespace and /proc of
// its own, and no abstract Unix socket or process outside the run can be reached.
// Every folder the sandbox shows of the host is handed to bubblewrap as a
// descriptor of the folder that was checked, never as a path it resolves again.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace tessarune {

// The sandbox's maker, started by its absolute path.
inline constexpr std::string_view kBubblewrapProgram = "/usr/bin/bwrap";

// The start's failure when no sandbox can be made, followed by the reason: the
// first line bubblewrap wrote, that it is not installed, or the protected place
// that cannot be made or covered.
inline constexpr std::string_view kUnconfinableRefusal = "SECURITY_BLOCKED: Programs cannot be confined on this machine: ";

// Which folder a descriptor or a path names.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The sizes in bytes of the run's own memory-backed folders (each run has its own):
// a run that fills one gets "No space left on device". 0 takes the default.
struct SandboxSizes {
  std::uint64_t tmp = 0;   // /tmp: a quarter of the physical memory
  std::uint64_t home = 0;  // the empty home folder: a sixteenth
  std::uint64_t shm = 0;   // /dev/shm: a sixteenth
};

// The sizes with every default filled in, from the machine's physical memory.
SandboxSizes effective_sandbox_sizes(const SandboxSizes& sizes);

struct Confinement {
  // The whole file system of the host, writable as it is (the device scope).
  bool whole_device = false;
  // Canonical folders, bound writable after the private /tmp and the empty home.
  std::vector<std::filesystem::path> writable_roots;
  // Canonical folders that no run may rename or replace: the Allowed Roots and the
  // registered workspaces' roots. Each that lies inside a writable folder the
  // sandbox shows is bound onto itself there, with every folder between.
  std::vector<std::filesystem::path> fixed_roots;
  // The user's home folder (empty in the sandbox), when known.
  std::optional<std::filesystem::path> home;
  // Each one that lies inside what the sandbox shows is covered by an empty
  // read-only folder (or an empty file); one that does not exist yet but would lie
  // inside a writable folder is made first, empty and private.
  std::vector<std::filesystem::path> protected_places;
  // A protected place never made for a run: the product's data folder while this
  // start holds no claim on it (another start may own it). A run that would reach
  // it while it does not exist is refused.
  std::optional<std::filesystem::path> unmade_place;
  // The user's runtime folder ($XDG_RUNTIME_DIR, with the sockets of the session
  // bus, the keyring and the agents): covered wherever the sandbox shows it.
  std::optional<std::filesystem::path> runtime_dir;
  // What the call's checks found at these folders (the working folder, the scope's
  // roots): a folder bound must still be that one.
  std::map<std::filesystem::path, FolderIdentity> judged;
  SandboxSizes sizes;
  // Always kBubblewrapProgram but in the tests of a sandbox that cannot be made.
  std::filesystem::path sandbox_program{kBubblewrapProgram};
};

}  // namespace tessarune
