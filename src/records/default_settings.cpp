/*
 * Builds default settings, replacing an unusable host name with a fixed device name.
 */
#include "records/default_settings.h"

#include "records/json/utf8.h"

namespace tessarune {

std::string device_name_from_host_name(const std::optional<std::string>& host_name) {
  // The trimmed text serves just for the emptiness test: " lab " is returned with its spaces.
  if (!host_name || !is_valid_utf8(*host_name) || trim_unicode_white_space(*host_name).empty())
    return std::string(kFallbackDeviceName);
  return *host_name;
}

AppConfig make_default_app_config(const std::optional<std::string>& host_name, std::string device_id) {
  AppConfig config;
  config.worker_url = std::string(kDefaultWorkerUrl);
  config.device_id = std::move(device_id);
  config.device_name = device_name_from_host_name(host_name);
  return config;
}

}  // namespace tessarune
