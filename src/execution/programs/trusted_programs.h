#pragma once
// The system's git and gh, known by what they are, never by their names. At
// start-up each is taken from the fixed trusted folders (never from the home
// folder's tool folders or an Allowed Root), and only a file that it and every
// folder above it are owned by root and writable by no one else (the rule sudo and
// ssh apply to the files they trust), lying outside every Allowed Root. Each is kept
// open with its identity and its digest: a file put at its path later is an ordinary
// program until the next start.
//
// git's and gh's treatment (the token, the repository checks and listings, the
// fixed settings, the gh allow-list) follows the file that will run, and the app's
// own runs of git and gh start these files alone, from their descriptors.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "execution/runner/process_runner.h"
#include "execution/tool_identity.h"
#include "platform/owned_fd.h"

namespace tessarune {

enum class TrustedTool : std::uint8_t { git, gh };

struct TrustedProgram {
  std::string name;            // "git" or "gh"
  std::filesystem::path path;  // canonical, where it was found
  OwnedFd file;                // open for reading, close-on-exec
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::string sha256;  // of its content when it was taken
};

// Takes the trusted git and gh afresh (at start-up), judged against the Allowed
// Roots of the settings. A process that never calls it takes them at their first use,
// with no Allowed Root.
void load_trusted_programs(const std::vector<std::string>& allowed_roots);

// The trusted program, while its file still holds the content it held when it was
// taken; none when there is no such program (gh is not installed, say) or its file
// was rewritten since.
std::shared_ptr<const TrustedProgram> trusted_program(TrustedTool tool);

// The identity of a file, from its metadata and its content's digest.
ToolIdentity tool_identity(const struct stat& status, std::string_view sha256);

// An unconfined run of the app's own with a trusted program: its file started from
// the descriptor (borrowed: `program` must outlive the run), under its own name.
ChildCommand trusted_program_command(const TrustedProgram& program, std::vector<std::string> args,
                                     std::filesystem::path cwd, ChildEnvironment environment);

}  // namespace tessarune
