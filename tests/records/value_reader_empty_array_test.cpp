// Reading a record from an empty JSON array value: the error is made at the array
// itself, since there is no element to point at.
#include <gtest/gtest.h>

#include "records/json/record_reader.h"

namespace tessarune {
namespace {

struct Pair {
  std::string first;
  std::string second;
};

Result<void> read_json_field(JsonReader& r, Pair& out) {
  return RecordReader("Pair").required("first", out.first).required("second", out.second).read(r);
}

TEST(ValueReaderEmptyArrayTest, RecordFromEmptyArrayFailsWithInvalidLength) {
  EXPECT_EQ(read_json_value<Pair>(JsonValue::array()).error(),
            "invalid length 0, expected struct Pair with 2 elements");
  EXPECT_EQ(read_json_text<Pair>("[]").error(),
            "invalid length 0, expected struct Pair with 2 elements at line 1 column 1");
  EXPECT_EQ(read_json_value<Pair>(JsonValue::parse(R"(["a"])")).error(),
            "invalid length 1, expected struct Pair with 2 elements");
}

}  // namespace
}  // namespace tessarune
