/*
 * Reads typed fields out of a JSON tree held in memory, with one ValueReader for each node it
 * descends into. Scalar reads check the node's kind and, for integers, its range, so a wrong kind
 * and a number out of bounds fail with different errors. Objects and arrays hand their children to
 * a visitor or callback through readers that only refer to the tree, which must therefore outlive
 * them.
 */
#include "records/json/value_reader.h"

#include <memory>

#include "records/json/read_errors.h"

namespace tessarune {
namespace {

// Each successful has_next replaces the reader of the previous element, so a reference from
// reader() holds only until then. At the end the last element's reader stays current.
class ArrayElements final : public ElementAccess {
 public:
  ArrayElements(ValueReader& array, const JsonValue::array_t& elements) : array_(array), elements_(elements) {}
  Result<bool> has_next() override {
    if (next_ >= elements_.size()) return false;
    current_ = std::make_unique<ValueReader>(elements_[next_++]);
    return true;
  }
  // Before the first element (an empty array) errors are made at the array itself.
  JsonReader& reader() override { return current_ ? static_cast<JsonReader&>(*current_) : array_; }
  std::size_t remaining() const { return elements_.size() - next_; }

 private:
  ValueReader& array_;
  const JsonValue::array_t& elements_;
  std::size_t next_ = 0;
  std::unique_ptr<ValueReader> current_;
};

}  // namespace

Failure ValueReader::invalid_type(std::string_view expected) const {
  return fail(invalid_type_error(describe_json_value(value_), expected));
}

Result<std::string> ValueReader::read_string(std::string_view expected) {
  if (!value_.is_string()) return invalid_type(expected);
  return value_.get<std::string>();
}

Result<bool> ValueReader::read_bool(std::string_view expected) {
  if (!value_.is_boolean()) return invalid_type(expected);
  return value_.get<bool>();
}

Result<std::uint64_t> ValueReader::read_unsigned(std::string_view expected, std::uint64_t max) {
  if (value_.is_number_float()) return invalid_type(expected);
  // A non-negative number may also be stored as signed, so 5 is accepted in either form. With max
  // 255, 300 fails as an invalid value, while the string "5" is an invalid type.
  if (value_.is_number_unsigned() || (value_.is_number_integer() && value_.get<std::int64_t>() >= 0)) {
    std::uint64_t v = value_.is_number_unsigned() ? value_.get<std::uint64_t>()
                                                  : static_cast<std::uint64_t>(value_.get<std::int64_t>());
    if (v > max) return fail(invalid_value_error(describe_unsigned(v), expected));
    return v;
  }
  if (value_.is_number_integer()) return fail(invalid_value_error(describe_signed(value_.get<std::int64_t>()), expected));
  return invalid_type(expected);
}

Result<std::int64_t> ValueReader::read_signed(std::string_view expected, std::int64_t min, std::int64_t max) {
  if (value_.is_number_unsigned()) {
    std::uint64_t v = value_.get<std::uint64_t>();
    // Comparing as unsigned before the cast keeps 9223372036854775808 from turning negative; this
    // relies on max being at least 0.
    if (v > static_cast<std::uint64_t>(max)) return fail(invalid_value_error(describe_unsigned(v), expected));
    return static_cast<std::int64_t>(v);
  }
  if (value_.is_number_integer()) {
    std::int64_t v = value_.get<std::int64_t>();
    if (v < min || v > max)
      return fail(invalid_value_error(v < 0 ? describe_signed(v) : describe_unsigned(v), expected));
    return v;
  }
  return invalid_type(expected);
}

Result<double> ValueReader::read_float(std::string_view expected) {
  // Unsigned is tested first because is_number_integer is true for it too, and int64_t cannot hold
  // its upper half. Integers beyond 2^53 may be rounded: 9007199254740993 reads as
  // 9007199254740992.
  if (value_.is_number_unsigned()) return static_cast<double>(value_.get<std::uint64_t>());
  if (value_.is_number_integer()) return static_cast<double>(value_.get<std::int64_t>());
  if (value_.is_number_float()) return value_.get<double>();
  return invalid_type(expected);
}

Result<void> ValueReader::read_elements(const std::function<Result<void>(ElementAccess&)>& visit) {
  // get_ref throws on any other kind, so both callers check is_array first.
  const auto& elements = value_.get_ref<const JsonValue::array_t&>();
  ArrayElements access(*this, elements);
  TRY_STATUS(visit(access));
  // Reached only when visit succeeded: four elements with three read leave one remaining and fail
  // with length 4.
  if (access.remaining() > 0) return fail(invalid_length_error(elements.size(), "fewer elements in array"));
  return {};
}

Result<void> ValueReader::read_struct(std::string_view expected, StructVisitor& visitor) {
  if (value_.is_array()) return read_elements([&](ElementAccess& e) { return visitor.visit_elements(e); });
  if (!value_.is_object()) return invalid_type(expected);
  for (const auto& [key, member] : value_.get_ref<const JsonValue::object_t&>()) {
    int field = TRY(visitor.visit_key(*this, key));
    // A negative field index marks a key whose value is passed over; nothing has to be consumed,
    // as the tree is already parsed.
    if (field < 0) continue;
    ValueReader member_reader(member);
    TRY_STATUS(visitor.visit_value(member_reader, field));
  }
  return visitor.visit_map_end(*this);
}

Result<void> ValueReader::read_sequence(std::string_view expected,
                                        const std::function<Result<void>(ElementAccess&)>& visit) {
  if (!value_.is_array()) return invalid_type(expected);
  return read_elements(visit);
}

Result<std::size_t> ValueReader::read_unit_variant(std::span<const std::string_view> variants) {
  auto find = [&](const std::string& text) -> Result<std::size_t> {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == text) return i;
    return fail(unknown_variant_error(text, variants));
  };
  if (value_.is_string()) return find(value_.get_ref<const std::string&>());
  if (!value_.is_object()) return invalid_type("string or map");
  const auto& members = value_.get_ref<const JsonValue::object_t&>();
  if (members.size() != 1) return fail(invalid_value_error("map", "map with a single key"));
  const auto& [key, member] = *members.begin();
  // The name is looked up before its member is checked, so an unknown name is reported first. With
  // "general" among the variants, {"general": null} reads like the plain string, while {"general":
  // 1} fails.
  std::size_t index = TRY(find(key));
  if (!member.is_null()) return fail(invalid_type_error(describe_json_value(member), "unit"));
  return index;
}

}  // namespace tessarune
