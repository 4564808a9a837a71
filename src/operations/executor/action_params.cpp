/*
 * Reads an action's loosely typed JSON parameters as optional typed values. The getters of
 * ActionParams go through value(), which turns missing params, a missing key and an explicit null
 * into one null pointer. The number and map conversions are free functions that accept that null
 * pointer, so they also serve callers without an ActionParams. A scalar of the wrong type reads as
 * none; required_text() is where absence becomes an error.
 */
#include "operations/executor/action_params.h"

#include <limits>

#include "operations/executor/list_params.h"

namespace tessarune {

ActionParams::ActionParams(const std::optional<JsonValue>& params) : given_(params.has_value()) {
  // Points into the caller's JSON, which must therefore outlive this object. Params that are
  // present but not an object still count as given, though no key can be found in them.
  if (params && params->is_object()) object_ = &*params;
}

bool ActionParams::has_key(std::string_view key) const {
  // Unlike value(), this also answers true for a key whose value is null.
  return object_ != nullptr && object_->find(key) != object_->end();
}

const JsonValue* ActionParams::value(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  auto found = object_->find(key);
  if (found == object_->end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::string> ActionParams::text(std::string_view key) const {
  const JsonValue* found = value(key);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string ActionParams::text_or_empty(std::string_view key) const { return text(key).value_or(std::string()); }

std::optional<std::string> ActionParams::non_empty_text(std::string_view key) const {
  std::optional<std::string> found = text(key);
  if (found && found->empty()) return std::nullopt;
  return found;
}

Result<std::string> ActionParams::required_text(std::string_view key, std::string_view refusal) const {
  std::optional<std::string> found = non_empty_text(key);
  // A missing key, null, a value that is not text and an empty text all end in the same refusal.
  if (!found) return fail(std::string(refusal));
  return std::move(*found);
}

std::optional<std::uint64_t> ActionParams::unsigned_number(std::string_view key) const {
  return param_as_u64(value(key));
}

std::optional<std::int64_t> ActionParams::signed_number(std::string_view key) const { return param_as_i64(value(key)); }

std::optional<double> ActionParams::real_number(std::string_view key) const { return param_as_f64(value(key)); }

std::optional<bool> ActionParams::boolean(std::string_view key) const {
  const JsonValue* found = value(key);
  if (found == nullptr || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::vector<std::string>> ActionParams::text_list(std::string_view key) const {
  return list_argument(value(key), collect_string_list);
}

std::optional<std::map<std::string, std::string>> ActionParams::text_map(std::string_view key) const {
  return collect_text_map(value(key));
}

std::optional<std::uint64_t> param_as_u64(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  // Asked first because is_number_integer() also holds for unsigned values, and one above the
  // signed maximum would not fit the signed read below. So 5 gives 5, while -1 and 5.0 give none.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto number = value->get<std::int64_t>();
    if (number >= 0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::optional<std::int64_t> param_as_i64(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // 9223372036854775807 still fits; 9223372036854775808 gives none instead of wrapping to a
    // negative number.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> param_as_f64(const JsonValue* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // Integers are accepted too, but beyond 2^53 they may be rounded.
  return value->get<double>();
}

std::optional<std::string> read_workspace_reference(const ActionParams& params) {
  for (std::string_view key : {"path_or_workspace_id", "workspace_id", "path"}) {
    // The first key present decides, even if its value is null or not text: a null "workspace_id"
    // beside a filled "path" gives none.
    if (params.has_key(key)) return params.text(key);
  }
  return std::nullopt;
}

std::optional<EventKind> parse_event_kind_param(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_event_kind(*text);
}

std::optional<MemoryLifecycleState> parse_lifecycle_state_param(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_memory_lifecycle_state(*text);
}

std::optional<std::map<std::string, std::string>> collect_text_map(const JsonValue* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  std::map<std::string, std::string> entries;
  // Members that are not text are skipped without refusing the rest: {"a": "x", "b": 1} gives only
  // a.
  for (const auto& member : value->items())
    if (member.value().is_string()) entries.emplace(member.key(), member.value().get<std::string>());
  return entries;
}

}  // namespace tessarune
