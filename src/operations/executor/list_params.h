#pragma once
// The lenient readers of list arguments ("args", "tags", "categories",
// "include_sections"): the elements of a JSON array are taken in order, duplicates
// kept, and an element of the wrong kind is dropped without a report.

#include <optional>
#include <string>
#include <vector>

#include "records/context_bundle_records.h"
#include "records/json/value.h"
#include "records/memory_records.h"

namespace tessarune {

// The string elements.
std::vector<std::string> collect_string_list(const JsonValue& array);
// The strings that name a context section kind exactly.
std::vector<ContextSectionKind> collect_section_kind_list(const JsonValue& array);
// The strings that name a memory category exactly.
std::vector<MemoryCategory> collect_memory_category_list(const JsonValue& array);

// A list argument: none when the value is absent (nullptr) or no array; an array
// goes through `collect` and may give an empty list.
template <class Collect>
auto list_argument(const JsonValue* value, Collect collect) -> std::optional<decltype(collect(*value))> {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  return collect(*value);
}

}  // namespace tessarune
