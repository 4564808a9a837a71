#pragma once
// The refspec that an authenticated fetch may name.

#include <string_view>

namespace tessarune {

// 1 to 256 bytes, not beginning with "-", without "..", and made only of letters,
// digits (any script) and "*", "+", "-", ".", "/", "_" (so no NUL, line break,
// blank, "~", "^", ":" or backslash).
bool is_safe_git_refspec(std::string_view text);

}  // namespace tessarune
