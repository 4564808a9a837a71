#pragma once
// Where the program keeps its files: the user's configuration folder
// (${XDG_CONFIG_HOME:-$HOME/.config}) holds the product folder "tessarune" and,
// beside it, the folder "halvorine" of earlier versions. Read from the
// environment on every call, so a test can point both at a temporary folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessarune {

inline constexpr std::string_view kProductFolderName = "tessarune";
inline constexpr std::string_view kLegacyProductFolderName = "halvorine";

// $XDG_CONFIG_HOME when it is an absolute path; otherwise $HOME/.config when HOME
// is an absolute path; otherwise none. An empty or relative XDG_CONFIG_HOME counts
// as unset, as the XDG base-directory rules say.
std::optional<std::filesystem::path> user_config_dir();

// user_config_dir() joined with "tessarune" / "halvorine".
std::optional<std::filesystem::path> product_dir();
std::optional<std::filesystem::path> legacy_product_dir();

// $HOME when it is an absolute path; otherwise none.
std::optional<std::filesystem::path> user_home_dir();

}  // namespace tessarune
