#pragma once
// Rewriting every text of a JSON value: each string and each member name passes
// through one function, at any depth; numbers, booleans and null stay as they are,
// arrays keep their order.

#include <functional>
#include <string>
#include <string_view>

#include "records/json/value.h"

namespace tessarune {

using JsonTextMap = std::function<std::string(std::string_view)>;

// A copy of `value` with every string and member name replaced by `map` of it. Two
// names that map to the same text leave the later member (in name order).
JsonValue map_string_values(const JsonValue& value, const JsonTextMap& map);

}  // namespace tessarune
