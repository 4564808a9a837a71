#pragma once
// Where the program keeps its files: the user's configuration folder
// (${XDG_CONFIG_HOME:-$HOME/.config}) holds the product folder "tessarune" and,
// beside it, the folder "halvorine" of earlier versions. Read from the
// environment on every call, so a test can point both at a temporary folder.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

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

// $XDG_RUNTIME_DIR (the user's sockets: session bus, keyring, agents) when it is an
// absolute path; otherwise none.
std::optional<std::filesystem::path> user_runtime_dir();

// The user's data and cache folders by the same rules ($XDG_DATA_HOME, else
// $HOME/.local/share; $XDG_CACHE_HOME, else $HOME/.cache), each joined with
// "tessarune": where the window keeps the web view's data.
std::optional<std::filesystem::path> product_data_dir();
std::optional<std::filesystem::path> product_cache_dir();

// Every folder where the gh CLI may keep its configuration and tokens:
// $GH_CONFIG_DIR when it is absolute, user_config_dir()/gh and $HOME/.config/gh
// (duplicates dropped).
std::vector<std::filesystem::path> gh_config_dirs();

}  // namespace tessarune
