#pragma once
// The application's version, as the device reports it to the Worker.

#include <string_view>

namespace tessarune {

inline constexpr std::string_view kAppVersion = "0.1.60";

}  // namespace tessarune
