#pragma once
// The default settings of a device that has no settings file, built from the
// machine's host name and a fresh device id (the caller asks the system for both).

#include <optional>
#include <string>
#include <string_view>

#include "records/app_config.h"

namespace tessarune {

// A Worker on the local host, for development.
inline constexpr std::string_view kDefaultWorkerUrl = "http://127.0.0.1:8787";
inline constexpr std::string_view kFallbackDeviceName = "My computer";

// The host name exactly as given, or "My computer" when there is none, when it is
// no valid UTF-8, or when it is empty or white space only (Unicode white space).
std::string device_name_from_host_name(const std::optional<std::string>& host_name);

// Default Worker URL, the device name of the host name, the given device id, no
// Allowed Roots, signed out, the default policy map.
AppConfig make_default_app_config(const std::optional<std::string>& host_name, std::string device_id);

}  // namespace tessarune
