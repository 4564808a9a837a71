#pragma once
// Parsing JSON texts in the operations tests, the way the intake reads them.

#include <gtest/gtest.h>

#include <string>

#include "records/json/record_reader.h"

namespace tessarune::test {

inline JsonValue parse(const std::string& text) {
  auto value = parse_json_text(text);
  EXPECT_TRUE(value.has_value()) << value.error();
  return value.value_or(JsonValue());
}

}  // namespace tessarune::test
