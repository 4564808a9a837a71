#pragma once
// What a program file is to git's and gh's treatment (trusted_programs.h): the
// system's git or gh itself, a copy of one, or an ordinary program whatever its name.

#include <cstdint>

namespace tessarune {

// What a program file is to git's and gh's treatment.
enum class ToolIdentity : std::uint8_t {
  none,      // an ordinary program, whatever its name
  git,       // the trusted git itself (directly or through a link)
  git_copy,  // another file with the trusted git's content: its checks, never the token
  gh,
  gh_copy,
};

inline bool gets_git_treatment(ToolIdentity identity) {
  return identity == ToolIdentity::git || identity == ToolIdentity::git_copy;
}
inline bool gets_gh_treatment(ToolIdentity identity) {
  return identity == ToolIdentity::gh || identity == ToolIdentity::gh_copy;
}
// Only the trusted files themselves are handed the user's token.
inline bool may_carry_token(ToolIdentity identity) {
  return identity == ToolIdentity::git || identity == ToolIdentity::gh;
}

}  // namespace tessarune
