#pragma once
// Programs known by their content: a file whose bytes are those of a program in the
// trusted folders is that program, whatever its own name (a copy of dash named
// "tool" is dash). Only the programs that some rule looks at are compared (shells
// and the other forbidden programs, the interpreters, the wrappers, the tools with
// a code language of their own, the risk table's programs), and only those of the
// file's size are hashed; their digests come from the process's digest cache.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "execution/policy/program_key.h"

namespace tessarune {

// The keys of those programs whose content is `size` bytes with this digest, in the
// order of the trusted folders and by name within a folder.
std::vector<std::string> program_keys_with_content(std::uint64_t size, std::string_view sha256);

// The same for the file at `path`, opened and hashed; none when it cannot be read.
std::vector<std::string> program_keys_of_file(const std::filesystem::path& path);

// The file at `path` as the rules see it (program_key.h): the keys of its content and
// whether it is the system's git or gh or a copy of one, from one opening and its
// digest; neither when it cannot be read.
ProgramFile program_file_at(std::filesystem::path path);

}  // namespace tessarune
