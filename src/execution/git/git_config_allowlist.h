#pragma once
// The allow-list of a repository's own git configuration: twelve core settings, the
// remote "origin" with a GitHub repository URL, branch tracking of "origin", and the
// worktreeConfig extension. Anything else refuses an authenticated git run.

#include <optional>
#include <string_view>

#include "records/result.h"

namespace tessarune {

// One directive: `section` in lower case (empty before the first header), the
// subsection, key and value as written.
Result<void> check_git_config_directive(std::string_view section, std::optional<std::string_view> subsection,
                                        std::string_view key, std::string_view value);

// Every directive of a configuration file's text, line by line; `file` is its name
// as the refusal of a line that cannot be read shows it.
Result<void> check_git_config_text(std::string_view text, std::string_view file = {});

}  // namespace tessarune
