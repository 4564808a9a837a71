#include <gtest/gtest.h>

#include "records/change_record.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

// An array or object found where another kind of value was expected is reported at
// its opening bracket (the 1-based column of that byte), never at column 0.
TEST(TextReaderPositions, InvalidTypeOfAContainerPointsAtItsBracket) {
  EXPECT_EQ(read_change_record_list("{}").error(), "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(read_change_record_list("  {}").error(), "invalid type: map, expected a sequence at line 1 column 3");
  EXPECT_EQ(read_json_text<std::vector<std::string>>("[[]]").error(),
            "invalid type: sequence, expected a string at line 1 column 2");
  EXPECT_EQ(read_change_record_list("[3]").error(),
            "invalid type: integer `3`, expected struct ChangeRecord at line 1 column 2");
  EXPECT_EQ(read_json_text<std::vector<std::string>>("[\n {}, \n  [1]]").error(),
            "invalid type: map, expected a string at line 2 column 2");
  EXPECT_EQ(read_json_text<std::string>("[1]").error(), "invalid type: sequence, expected a string at line 1 column 1");
}

}  // namespace
}  // namespace tessarune
