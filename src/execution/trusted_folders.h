#pragma once
// The folders that programs are trusted from: the fixed system folders, in search
// order, and the folders below the user's home folder where the Rust, Node.js and
// Bun tool managers keep their programs. Bare program names are looked up here, and
// a child's PATH is made of the same folders, so that a program found here can also
// start the interpreters and tools it needs.

#include <array>
#include <string_view>

namespace tessarune {

inline constexpr std::array<std::string_view, 8> kFixedTrustedFolders = {
    "/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
    "/usr/bin",          "/bin",               "/usr/sbin",      "/sbin",
};

// Relative to the home folder, in search order.
inline constexpr std::array<std::string_view, 3> kHomeTrustedFolders = {".cargo/bin", ".nvm/current/bin", ".bun/bin"};

}  // namespace tessarune
