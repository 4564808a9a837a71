#pragma once
// The command line of bubblewrap for one sandboxed run (see confinement.h): its
// namespaces, then its mounts in the order they stack, up to the command it starts;
// and the descriptors of the host's folders it binds, which bubblewrap must hold at
// its start.

#include <filesystem>
#include <string>
#include <vector>

#include "execution/runner/confinement.h"
#include "execution/runner/sandbox_folders.h"
#include "platform/owned_fd.h"
#include "records/result.h"

namespace tessarune {

struct SandboxStart {
  const Confinement& confinement;
  // The program's working folder: a folder of it that cannot be held refuses the
  // run with the working-directory text.
  std::filesystem::path cwd;
  // bubblewrap's numbers of an empty file it holds at its start (the content of the
  // empty git configuration, sandbox_paths.h), of the program's file when that is
  // bound, and of the first folder handed to it.
  int empty_file_number = -1;
  int program_file_number = -1;
  int first_folder_number = -1;
  // The file the run starts by its path (a script), shown read-only at its place
  // when nothing else shows it, as it is the file that was checked; and, when not -1,
  // an open descriptor of that file (borrowed), bound in its stead.
  std::filesystem::path program;
  int program_file = -1;
};

struct SandboxCommand {
  std::vector<std::string> arguments;  // the command to start follows them
  // The i-th is given to bubblewrap as first_folder_number + i.
  std::vector<HandedFolder> folders;
  // Given to bubblewrap as program_file_number when valid.
  OwnedFd program_file;
};

// Fails with the refusal of the run: a folder that cannot be held (the
// working-directory or the scope's text, sandbox_folders.h), or a protected place
// that cannot be made or covered (kUnconfinableRefusal).
Result<SandboxCommand> sandbox_command(const SandboxStart& start);

}  // namespace tessarune
