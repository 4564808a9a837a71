#pragma once
// Arguments that name places holding credentials or system configuration.

#include <string_view>

namespace tessarune {

// True when the ASCII-lower-case text holds ".ssh", ".aws", ".gnupg", "/etc/",
// ".env" or ".git-credentials" anywhere.
bool is_sensitive_path_argument(std::string_view text);

}  // namespace tessarune
