#pragma once
// How the actions read their arguments from a request's parameters. Lookups compare
// the key's bytes exactly; a missing key and a JSON null are both absent; a value of
// the wrong JSON type counts as absent. Parameters that are missing, or that are no
// JSON object, leave every argument absent.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/journal_records.h"
#include "records/json/value.h"
#include "records/memory_records.h"
#include "records/result.h"

namespace tessarune {

class ActionParams {
 public:
  // `params` must outlive the reader.
  explicit ActionParams(const std::optional<JsonValue>& params);

  // Whether the request carried parameters at all (of any JSON type).
  bool given() const { return given_; }
  // Whether the key is in the object, whatever its value (JSON null included).
  bool has_key(std::string_view key) const;
  // The key's value; nullptr when it is missing or JSON null.
  const JsonValue* value(std::string_view key) const;

  // A JSON string.
  std::optional<std::string> text(std::string_view key) const;
  // A JSON string, else the empty text.
  std::string text_or_empty(std::string_view key) const;
  // A non-empty JSON string (nothing trimmed).
  std::optional<std::string> non_empty_text(std::string_view key) const;
  // A non-empty JSON string, else the failure `refusal` (a whole error text).
  Result<std::string> required_text(std::string_view key, std::string_view refusal) const;
  // A JSON integer from 0 to 2^64-1; negative numbers, fractions (3.0 too) and
  // other types are absent.
  std::optional<std::uint64_t> unsigned_number(std::string_view key) const;
  // A JSON integer in the signed 64-bit range.
  std::optional<std::int64_t> signed_number(std::string_view key) const;
  // Any JSON number, as a double.
  std::optional<double> real_number(std::string_view key) const;
  // A JSON boolean.
  std::optional<bool> boolean(std::string_view key) const;
  // A JSON array's string elements, in order; none when the value is no array.
  std::optional<std::vector<std::string>> text_list(std::string_view key) const;
  // A JSON object's members whose value is a string; none when the value is no object.
  std::optional<std::map<std::string, std::string>> text_map(std::string_view key) const;

 private:
  const JsonValue* object_ = nullptr;  // the parameters when they are an object
  bool given_ = false;
};

// The whole-number rules on one value (nullptr: absent).
std::optional<std::uint64_t> param_as_u64(const JsonValue* value);
std::optional<std::int64_t> param_as_i64(const JsonValue* value);
std::optional<double> param_as_f64(const JsonValue* value);

// The value of the first of "path_or_workspace_id", "workspace_id", "path" that is in
// the parameters, JSON null included; the reference is that value when it is a
// string, else none, and the later keys are not tried.
std::optional<std::string> read_workspace_reference(const ActionParams& params);

// A filter given as text that names no variant means no filter.
std::optional<EventKind> parse_event_kind_param(const std::optional<std::string>& text);
std::optional<MemoryLifecycleState> parse_lifecycle_state_param(const std::optional<std::string>& text);

// A member whose value is a string is kept; others are skipped. None when the value
// is absent or no object.
std::optional<std::map<std::string, std::string>> collect_text_map(const JsonValue* value);

}  // namespace tessarune
