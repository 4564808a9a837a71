#pragma once
// What a command argument looks like: an option, a network URL, a remote in the
// user@host:path form, or a path (explicit or relative), else a bare word. Only
// the two path kinds are checked against the Allowed Roots.

#include <cstdint>
#include <string_view>

namespace tessarune {

enum class ArgumentKind : std::uint8_t { option, network_url, scp_remote, explicit_path, relative_path, bare_word };

ArgumentKind classify_argument(std::string_view text);

inline bool is_path_like(ArgumentKind kind) {
  return kind == ArgumentKind::explicit_path || kind == ArgumentKind::relative_path;
}

}  // namespace tessarune
