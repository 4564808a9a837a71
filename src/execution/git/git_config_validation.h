#pragma once
// One configuration file of a repository that git will read in an authenticated
// run: it must be a plain file inside the Allowed Roots whose every directive is on
// the allow-list. Checked twice: line by line as written, and as libgit2 reads it
// (so that quoting, escapes and continuation lines cannot smuggle a directive past
// the line check).

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// A configuration file as it was read for its check.
struct GitConfigFile {
  std::filesystem::path canonical;
  std::string bytes;

  // "<canonical path>:<sha256 of its bytes>".
  std::string fingerprint_entry() const;
};

// The checks of the file itself: a plain file (no link, no device) inside the Allowed
// Roots, read whole as UTF-8 text. None when `path` does not exist.
Result<std::optional<GitConfigFile>> read_git_config_file(const std::filesystem::path& path,
                                                          const std::vector<std::string>& allowed_roots);

// Judges one entry: the section and key in lower case, the subsection as written.
using GitConfigEntryJudge = std::function<Result<void>(std::string_view section, std::optional<std::string_view> subsection,
                                                       std::string_view key, std::string_view value)>;

// Every entry of the file at `path` as libgit2 reads it (quotes, escapes and
// continuation lines interpreted), each handed to `judge`; its first refusal fails.
Result<void> check_git_config_entries(const std::filesystem::path& path, const GitConfigEntryJudge& judge);

// None when `path` does not exist; else "<canonical path>:<sha256 of its bytes>".
Result<std::optional<std::string>> validate_git_config(const std::filesystem::path& path,
                                                       const std::vector<std::string>& allowed_roots);

}  // namespace tessarune
