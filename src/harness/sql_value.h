#pragma once
// One value bound to a statement position: NULL, a signed 64-bit integer, a real
// or a text (bound as its UTF-8 bytes). A parameter list binds positions 1, 2, 3 ...
// in list order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessarune {

class SqlValue {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string>;

  SqlValue() = default;  // NULL
  SqlValue(std::nullopt_t) {}
  SqlValue(std::int64_t value) : storage_(value) {}
  SqlValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
  SqlValue(double value) : storage_(value) {}
  SqlValue(std::string value) : storage_(std::move(value)) {}
  SqlValue(std::string_view value) : storage_(std::string(value)) {}
  SqlValue(const char* value) : storage_(std::string(value)) {}
  // Absent values bind as NULL.
  SqlValue(const std::optional<std::string>& value) {
    if (value) storage_ = *value;
  }
  SqlValue(std::optional<std::int64_t> value) {
    if (value) storage_ = *value;
  }

  const Storage& storage() const { return storage_; }

 private:
  Storage storage_;
};

using SqlParams = std::vector<SqlValue>;

}  // namespace tessarune
