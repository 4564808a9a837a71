/*
 * Fills, queries, writes and reads the policy map by walking all_capabilities(), so the defaults,
 * the JSON text and the reader share one set of capabilities in one order. Reading puts each
 * policy straight into its array slot and falls back to default_capability_policy, the same source
 * that default_permission_config uses.
 */
#include "records/permission_config.h"

#include "records/record_text.h"

namespace tessarune {

PermissionConfig default_permission_config() {
  // The new array holds allow everywhere, because allow is enumerator 0. A bare PermissionConfig
  // is therefore not the default configuration until the loop has set each slot.
  PermissionConfig config;
  for (Capability capability : all_capabilities()) config.set_policy(capability, default_capability_policy(capability));
  return config;
}

bool policy_is_ask(const PermissionConfig& config, Capability capability) {
  return config.policy(capability) == PermissionPolicy::ask;
}

std::vector<Capability> filter_asked_capabilities(const PermissionConfig& config,
                                                  const std::vector<Capability>& capabilities) {
  std::vector<Capability> asked;
  for (Capability capability : capabilities)
    if (policy_is_ask(config, capability)) asked.push_back(capability);
  return asked;
}

void write_permission_config(JsonTextWriter& w, const PermissionConfig& config) {
  w.begin_object();
  for (Capability capability : all_capabilities())
    write_permission_policy_json_field(w, capability_name(capability), config.policy(capability));
  w.end_object();
}

void write_permission_config_json_field(JsonTextWriter& w, std::string_view key, const PermissionConfig& config) {
  w.key(key);
  write_permission_config(w, config);
}

std::string serialize_permission_config(const PermissionConfig& config) {
  return write_record_text(JsonLayout::compact, config, write_permission_config);
}

std::string serialize_permission_config_pretty(const PermissionConfig& config) {
  return write_record_text(JsonLayout::indented, config, write_permission_config);
}

Result<void> read_json_field(JsonReader& r, PermissionConfig& out) {
  RecordReader reader("PermissionConfig");
  for (Capability capability : all_capabilities()) {
    PermissionPolicy& slot = out.policies[capability_index(capability)];
    // The callbacks run in reader.read below, after this loop has ended. Hence `capability` is
    // captured by value, while `slot` may be a reference because it points into `out`.
    reader.field(
        capability_name(capability), FieldPresence::defaulted,
        [&slot](JsonReader& value) { return read_json_field(value, slot); },
        [&slot, capability] { slot = default_capability_policy(capability); });
  }
  return reader.read(r);
}

Result<PermissionConfig> deserialize_permission_config(std::string_view text) {
  return read_json_text<PermissionConfig>(text);
}

}  // namespace tessarune
