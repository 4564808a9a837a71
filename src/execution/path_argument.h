#pragma once
// The containment check of one command argument that names a file or folder: it
// must not name a sensitive place, must lie inside the Allowed Roots and outside
// the places the agent never reaches (the product's own folders, the gh
// configuration), judged on the canonical path (links resolved). A path whose last names do not exist yet is
// judged by its nearest existing ancestor, and ".." below a missing folder is
// refused, so the check and the program always mean the same file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"

namespace tessarune {

// A file URI (empty host or localhost), "~" or "~/..." (the home folder, when it
// is known), an absolute path as it stands, or `base` joined with the text. Fails
// with the three file-URI texts. Not canonicalised.
Result<std::filesystem::path> resolve_path_argument(std::string_view text, const std::filesystem::path& base);

// The canonical form of `path`, or of its nearest existing ancestor with the
// missing names appended. None when an existing name cannot be resolved (a
// dangling link) or when ".." follows a missing name.
std::optional<std::filesystem::path> canonical_or_through_ancestor(const std::filesystem::path& path);

// `argument` is the whole argument as written (what messages name), `candidate`
// the path text taken from it, `cwd` the canonical working directory, `roots` the
// canonical Allowed Roots. A file URI or a home-folder text is checked both as
// what it names and as the relative path that a program without a shell opens.
Result<void> check_path_argument(std::string_view argument, std::string_view candidate,
                                 const std::filesystem::path& cwd, const std::vector<std::filesystem::path>& roots);

// "SECURITY_BLOCKED: Argument '<argument>' references a sensitive system file or directory".
std::string sensitive_argument_error(std::string_view argument);

}  // namespace tessarune
