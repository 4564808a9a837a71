#pragma once
// The working directory of a run: an existing folder inside the Allowed Roots,
// turned into its canonical path, which every later step uses.

#include <filesystem>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// `allowed_roots` are the call's effective roots. Fails, in this order, when there
// are none, when `cwd` cannot be canonicalised, when no canonical root contains it,
// when it is, lies inside or holds a place the agent never reaches (the product's
// own folders, the gh configuration), when its metadata cannot be read and when it
// is no folder.
Result<std::filesystem::path> check_working_directory(const std::string& cwd,
                                                      const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
