#include "records/default_settings.h"

#include <cstdint>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

// The code points with the Unicode White_Space property.
bool is_unicode_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// `text` must be valid UTF-8.
bool is_white_space_only(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (!is_unicode_white_space(cp)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string device_name_from_host_name(const std::optional<std::string>& host_name) {
  if (!host_name || !is_valid_utf8(*host_name) || is_white_space_only(*host_name))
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
