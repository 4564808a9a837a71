#pragma once
// The command line of bubblewrap for one sandboxed run (see confinement.h): its
// namespaces, then its mounts in the order they stack, up to the command it starts.

#include <string>
#include <vector>

#include "execution/confinement.h"

namespace tessarune {

// `empty_file_fd` is a descriptor bubblewrap holds at its start, reading as an
// empty file: the content of the empty git configuration (sandbox_paths.h). The
// command to start follows these arguments. `program` is the file the run starts by
// its path (a script, say): shown read-only at its place when nothing else shows
// it, as it is the file that was checked.
std::vector<std::string> sandbox_arguments(const Confinement& confinement, int empty_file_fd,
                                           const std::filesystem::path& program);

}  // namespace tessarune
