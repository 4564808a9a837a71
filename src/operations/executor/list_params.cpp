/*
 * Filters JSON arrays into typed lists through one shared loop, with a parse function for each
 * element type deciding which strings are kept.
 */
#include "operations/executor/list_params.h"

namespace tessarune {
namespace {

template <class Item, class Parse>
std::vector<Item> collect_named(const JsonValue& array, Parse parse) {
  std::vector<Item> items;
  for (const JsonValue& element : array) {
    if (!element.is_string()) continue;
    // A string that parse rejects is dropped like a non-string. For plain strings parse accepts
    // everything, so ["a", 3, "a"] gives "a", "a".
    if (std::optional<Item> item = parse(element.get_ref<const std::string&>())) items.push_back(*item);
  }
  return items;
}

}  // namespace

std::vector<std::string> collect_string_list(const JsonValue& array) {
  return collect_named<std::string>(array, [](const std::string& text) { return std::optional<std::string>(text); });
}

std::vector<ContextSectionKind> collect_section_kind_list(const JsonValue& array) {
  return collect_named<ContextSectionKind>(
      array, [](const std::string& text) { return parse_enum_text<ContextSectionKind>(text); });
}

std::vector<MemoryCategory> collect_memory_category_list(const JsonValue& array) {
  return collect_named<MemoryCategory>(array, [](const std::string& text) { return parse_memory_category(text); });
}

}  // namespace tessarune
