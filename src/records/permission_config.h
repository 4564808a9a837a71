#pragma once
// The user's policy map: one policy for each of the 41 capabilities, always all of
// them. Its JSON form is an object keyed by wire name, in capability order.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "records/capability.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/permission_policy.h"

namespace tessarune {

struct PermissionConfig {
  std::array<PermissionPolicy, kCapabilityCount> policies{};  // element n: capability n

  PermissionPolicy policy(Capability capability) const { return policies[capability_index(capability)]; }
  void set_policy(Capability capability, PermissionPolicy policy) { policies[capability_index(capability)] = policy; }

  bool operator==(const PermissionConfig&) const = default;
};

// Each capability at its default policy: ask for the eleven that change things,
// allow for the others.
PermissionConfig default_permission_config();

bool policy_is_ask(const PermissionConfig& config, Capability capability);
// The capabilities of `capabilities` whose policy is ask, in their order.
std::vector<Capability> filter_asked_capabilities(const PermissionConfig& config,
                                                  const std::vector<Capability>& capabilities);

// Writes the policy object at the writer's place, in the writer's layout.
void write_permission_config(JsonTextWriter& w, const PermissionConfig& config);
void write_permission_config_json_field(JsonTextWriter& w, std::string_view key, const PermissionConfig& config);
inline void write_permission_config_pretty_field(JsonTextWriter& w, std::string_view key,
                                                 const PermissionConfig& config) {
  write_permission_config_json_field(w, key, config);
}
std::string serialize_permission_config(const PermissionConfig& config);
std::string serialize_permission_config_pretty(const PermissionConfig& config);

// By key (wire names; other keys skipped; a missing capability takes its default)
// or by position (in capability order; a short array leaves the rest at defaults).
Result<void> read_json_field(JsonReader& r, PermissionConfig& out);
Result<PermissionConfig> deserialize_permission_config(std::string_view text);

}  // namespace tessarune
