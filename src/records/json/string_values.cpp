/*
 * Rebuilds a value recursively, one call per nested element or member, so stack use grows with
 * nesting depth.
 */
#include "records/json/string_values.h"

namespace tessarune {

JsonValue map_string_values(const JsonValue& value, const JsonTextMap& map) {
  if (value.is_string()) return JsonValue(map(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    JsonValue mapped = JsonValue::array();
    for (const JsonValue& element : value) mapped.push_back(map_string_values(element, map));
    return mapped;
  }
  if (value.is_object()) {
    JsonValue mapped = JsonValue::object();
    // Assigning through the mapped name overwrites: if "a" and "b" both map to "x", b's member
    // stays.
    for (const auto& [name, member] : value.items()) mapped[map(name)] = map_string_values(member, map);
    return mapped;
  }
  return value;
}

}  // namespace tessarune
