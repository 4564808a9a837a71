/*
 * Turns the device settings into JSON text and back. A single writer emits the object, and the
 * compact and indented serializers differ only in the layout they hand to write_record_text, so
 * both texts carry the same keys in the same order. The reader names the same six keys, so a field
 * added on one side must be added on the other to survive a save and a load.
 */
#include "records/app_config.h"

#include "records/json/field_writers.h"
#include "records/record_text.h"

namespace tessarune {

void write_app_config(JsonTextWriter& w, const AppConfig& config) {
  w.begin_object();
  write_string_json_field(w, "worker_url", config.worker_url);
  write_string_json_field(w, "device_id", config.device_id);
  write_string_json_field(w, "device_name", config.device_name);
  write_string_list_json_field(w, "allowed_roots", config.allowed_roots);
  write_optional_string_json_field(w, "github_login", config.github_login);
  write_permission_config_json_field(w, "permissions", config.permissions);
  w.end_object();
}

// The key has to go first, because write_app_config writes a bare object and can therefore also
// serve as the root value.
void write_app_config_json_field(JsonTextWriter& w, std::string_view key, const AppConfig& config) {
  w.key(key);
  write_app_config(w, config);
}

std::string serialize_app_config(const AppConfig& config) {
  return write_record_text(JsonLayout::compact, config, write_app_config);
}

std::string serialize_app_config_pretty(const AppConfig& config) {
  return write_record_text(JsonLayout::indented, config, write_app_config);
}

Result<void> read_json_field(JsonReader& r, AppConfig& out) {
  return RecordReader("AppConfig")
      .required("worker_url", out.worker_url)
      .required("device_id", out.device_id)
      .required("device_name", out.device_name)
      .required("allowed_roots", out.allowed_roots)
      .optional("github_login", out.github_login)
      .defaulted("permissions", out.permissions, default_permission_config)
      .read(r);
}

Result<AppConfig> deserialize_app_config(std::string_view text) { return read_json_text<AppConfig>(text); }

}  // namespace tessarune
