#pragma once
// The refusal texts the command rules share: code handed to a program on its
// command line, and a flag that may not be used.

#include <string>
#include <string_view>

namespace tessarune {

// Code given in the arguments (an interpreter's -c, awk's system(), sed's e, a
// wrapper's shell command, ...).
inline constexpr std::string_view kInlineCodeError =
    "INLINE_SCRIPT_BLOCKED: Inline code execution flags (-c / -e / --eval) are forbidden. Execute an allowed script "
    "file instead.";

// "SECURITY_BLOCKED: Flag '<flag>' is forbidden by execution security policy", naming the
// argument as written.
inline std::string forbidden_flag_error(std::string_view flag) {
  return "SECURITY_BLOCKED: Flag '" + std::string(flag) + "' is forbidden by execution security policy";
}

}  // namespace tessarune
