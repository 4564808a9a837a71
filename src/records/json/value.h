#pragma once
// The in-memory JSON tree. nlohmann::json keeps object members in a std::map, whose
// std::string keys compare byte by byte (unsigned), so objects come out sorted by key.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarune {

using JsonValue = nlohmann::json;

// Number values keep the kinds of the system: every non-negative integer is
// unsigned, only negative integers are signed, a float that is not finite is null.
inline JsonValue json_from_u64(std::uint64_t v) { return JsonValue(v); }
inline JsonValue json_from_i64(std::int64_t v) {
  return v >= 0 ? JsonValue(static_cast<std::uint64_t>(v)) : JsonValue(v);
}
inline JsonValue json_from_f64(double v) {
  return std::isfinite(v) ? JsonValue(v) : JsonValue(nullptr);
}
inline JsonValue json_from_string(std::string_view text) { return JsonValue(std::string(text)); }

inline JsonValue empty_json_object() { return JsonValue::object(); }
inline JsonValue empty_json_array() { return JsonValue::array(); }

}  // namespace tessarune
