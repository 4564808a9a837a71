/*
 * Turns a list of declared fields into a record read from any JsonReader. RecordReader::read
 * passes the object itself as visitor to read_struct, which calls back either visit_key and
 * visit_value for each member and then visit_map_end, or visit_elements once for an array. The
 * callbacks share fields_, whose order is both the array position and the order of missing-field
 * checks, and the object callbacks also share seen_. The read_json_field overloads supply the kind
 * name and the range for each value type.
 */
#include "records/json/record_reader.h"

#include "records/json/read_errors.h"

namespace tessarune {

Result<void> read_json_field(JsonReader& r, std::string& out) {
  out = TRY(r.read_string("a string"));
  return {};
}

Result<void> read_json_field(JsonReader& r, bool& out) {
  out = TRY(r.read_bool("a boolean"));
  return {};
}

Result<void> read_json_field(JsonReader& r, std::uint64_t& out) {
  out = TRY(r.read_unsigned("u64", std::numeric_limits<std::uint64_t>::max()));
  return {};
}

Result<void> read_usize_field(JsonReader& r, std::uint64_t& out) {
  out = TRY(r.read_unsigned("usize", std::numeric_limits<std::uint64_t>::max()));
  return {};
}

Result<void> read_json_field(JsonReader& r, std::uint32_t& out) {
  // The maximum passed to the reader makes the narrowing lossless: 4294967296 fails in
  // read_unsigned and never reaches the cast.
  out = static_cast<std::uint32_t>(TRY(r.read_unsigned("u32", std::numeric_limits<std::uint32_t>::max())));
  return {};
}

Result<void> read_json_field(JsonReader& r, std::int64_t& out) {
  out = TRY(r.read_signed("i64", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()));
  return {};
}

Result<void> read_json_field(JsonReader& r, std::int32_t& out) {
  out = static_cast<std::int32_t>(
      TRY(r.read_signed("i32", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
  return {};
}

Result<void> read_json_field(JsonReader& r, double& out) {
  out = TRY(r.read_float("f64"));
  return {};
}

Result<void> read_json_field(JsonReader& r, JsonValue& out) {
  out = TRY(r.read_value());
  return {};
}

// The key is kept as a view, so its text must outlive this reader.
RecordReader& RecordReader::field(std::string_view key, FieldPresence presence, FieldRead read,
                                  std::function<void()> set_default) {
  fields_.push_back(Field{key, presence, std::move(read), std::move(set_default)});
  return *this;
}

Result<void> RecordReader::read(JsonReader& r) {
  // Sized from the fields declared so far, so declare them all before reading. Clearing the marks
  // lets the same reader be used again.
  seen_.assign(fields_.size(), false);
  return r.read_struct("struct " + name_, *this);
}

Result<int> RecordReader::visit_key(JsonReader& at, std::string_view key) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].key != key) continue;
    // A repeated key is refused as soon as it is read, before its second value can overwrite the
    // target.
    if (seen_[i]) return fail(at.data_error(duplicate_field_error(key)));
    seen_[i] = true;
    return static_cast<int>(i);
  }
  if (refuse_unknown_) {
    std::vector<std::string_view> names;
    for (const auto& f : fields_) names.push_back(f.key);
    return fail(at.data_error(unknown_field_error(key, names)));
  }
  return -1;
}

// `field` must be an index that visit_key returned; -1 has no entry here, and the source skips
// that value instead.
Result<void> RecordReader::visit_value(JsonReader& value, int field) { return fields_[field].read(value); }

// Stops at the first missing required field, by which time earlier defaults have already been
// written. A missing optional field leaves its target as it was before the read.
Result<void> RecordReader::visit_map_end(JsonReader& at) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (seen_[i]) continue;
    switch (fields_[i].presence) {
      case FieldPresence::required: return fail(at.data_error(missing_field_error(fields_[i].key)));
      case FieldPresence::optional: break;
      case FieldPresence::defaulted:
        if (fields_[i].set_default) fields_[i].set_default();
        break;
    }
  }
  return {};
}

// With two required fields and a defaulted third, [1] fails with "invalid length 1" and [1, 2]
// gets the default. Elements beyond the last field are not looked at here; the text source refuses
// them in end_sequence.
Result<void> RecordReader::visit_elements(ElementAccess& elements) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (TRY(elements.has_next())) {
      TRY_STATUS(fields_[i].read(elements.reader()));
      continue;
    }
    if (fields_[i].presence == FieldPresence::defaulted) {
      if (fields_[i].set_default) fields_[i].set_default();
      continue;
    }
    return fail(elements.data_error(invalid_length_error(
        i, "struct " + name_ + " with " + std::to_string(fields_.size()) + " elements")));
  }
  return {};
}

Result<JsonValue> parse_json_text(std::string_view text) {
  TextReader reader(text);
  JsonValue value = TRY(reader.read_value());
  // Without this check a text such as `1 2` would be accepted as 1.
  TRY_STATUS(reader.finish());
  return value;
}

Result<std::uint32_t> deserialize_u32_from_value(const JsonValue& value) {
  ValueReader reader(value);
  return static_cast<std::uint32_t>(TRY(reader.read_unsigned("u32", std::numeric_limits<std::uint32_t>::max())));
}

Result<std::uint64_t> deserialize_u64_from_value(const JsonValue& value) {
  ValueReader reader(value);
  return reader.read_unsigned("usize", std::numeric_limits<std::uint64_t>::max());
}

}  // namespace tessarune
