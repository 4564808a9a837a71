#pragma once
// The address the window loads the page from: the program's own URI scheme, one host.

#include <string_view>

namespace tessarune {

inline constexpr std::string_view kAppScheme = "tessarune";
inline constexpr std::string_view kAppOrigin = "tessarune://app";
inline constexpr std::string_view kAppStartAddress = "tessarune://app/index.html";

// True when `uri` is on the page's own origin (scheme and host exactly, no port,
// no user part).
inline bool is_app_address(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

}  // namespace tessarune
