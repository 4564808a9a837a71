#pragma once
// The environment of a program started for the agent. The child inherits nothing:
// it gets a fixed PATH of the trusted folders, a few harmless variables copied from
// this process's own environment, and the few variables the request may set, with
// values that hold no line break and are not too long. Everything else (loader and
// interpreter settings, git's variables, proxies, credentials) stays out.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessarune {

// Name -> value; setting a name that is present replaces its value.
using ChildEnvironment = std::map<std::string, std::string>;

// PATH when no folder below the home folder is on it (97 characters).
inline constexpr std::string_view kFixedChildSearchPath =
    "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/bin:/usr/sbin:/sbin";

// The longest value a request may give a variable (2048 bytes pass).
inline constexpr std::size_t kMaxRequestedEnvValueBytes = 2048;

// The trusted folders below `home` that exist, in search order, each followed by ":",
// then the fixed search path. A folder whose path is not UTF-8 or holds a ":" is
// left out: PATH would name some other, possibly relative, folder.
std::string child_search_path(const std::optional<std::filesystem::path>& home);

// Whether the request's `env` object may set this variable (exact, case-sensitive).
bool is_request_settable_env_name(std::string_view name);
// No NUL, carriage return or line feed, and at most kMaxRequestedEnvValueBytes long.
bool is_acceptable_env_value(std::string_view value);

// PATH for the user's home folder, the inherited variables present in this process's
// environment with UTF-8 values, then the acceptable entries of `requested_env`
// (which replace inherited TERM, LANG and LC_ALL). Unknown names and unacceptable
// values are dropped without a word. Never fails.
ChildEnvironment build_child_env(const std::optional<std::map<std::string, std::string>>& requested_env);

}  // namespace tessarune
