#pragma once
// One configuration file of a repository that git will read in an authenticated
// run: it must be a plain file inside the Allowed Roots whose every directive is on
// the allow-list. Checked twice: line by line as written, and as libgit2 reads it
// (so that quoting, escapes and continuation lines cannot smuggle a directive past
// the line check).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// None when `path` does not exist; else "<canonical path>:<sha256 of its bytes>".
Result<std::optional<std::string>> validate_git_config(const std::filesystem::path& path,
                                                       const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
