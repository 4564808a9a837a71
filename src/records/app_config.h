#pragma once
// The device's persisted settings: the settings file holds them in the indented
// layout, the page receives them in the compact layout.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/permission_config.h"

namespace tessarune {

struct AppConfig {
  std::string worker_url;
  std::string device_id;  // a UUID text; also names the bridge token's entry
  std::string device_name;
  std::vector<std::string> allowed_roots;   // in the order added
  std::optional<std::string> github_login;  // absent when signed out
  PermissionConfig permissions = default_permission_config();

  bool operator==(const AppConfig&) const = default;
};

// Writes the settings object at the writer's place, in the writer's layout; an
// absent `github_login` is written as null.
void write_app_config(JsonTextWriter& w, const AppConfig& config);
void write_app_config_json_field(JsonTextWriter& w, std::string_view key, const AppConfig& config);
std::string serialize_app_config(const AppConfig& config);
// The content of the settings file.
std::string serialize_app_config_pretty(const AppConfig& config);

// Reading checks no content. Missing `github_login` is absent, missing
// `permissions` the default map; the four others are required.
Result<void> read_json_field(JsonReader& r, AppConfig& out);
Result<AppConfig> deserialize_app_config(std::string_view text);

}  // namespace tessarune
