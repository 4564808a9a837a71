/*
 * Checks which operation identifiers and which protocol versions are accepted in a message, and
 * that a text member that cannot be read comes back empty instead of failing.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "operations/worker_message_fields.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

TEST(OperationIdentifier, AcceptsOnlyShortAsciiIdentifiers) {
  for (std::string_view good : {"op-1", "op_1", "op.1", "urn:op:1", "A9"}) EXPECT_TRUE(is_valid_operation_identifier(good));
  EXPECT_TRUE(is_valid_operation_identifier(std::string(128, 'a')));
  // 128 characters is the longest identifier allowed, so 129 is the first length refused.
  EXPECT_FALSE(is_valid_operation_identifier(std::string(129, 'a')));
  for (std::string_view bad : {"", "op 1", "op/1", "op\xC3\xA9", "op\n"}) EXPECT_FALSE(is_valid_operation_identifier(bad));
}

TEST(InboundReading, ReadsMissingOrOtherTypedTextsAsEmpty) {
  // A number, a null, an absent member and a message that is no object all read alike, so callers
  // cannot tell them apart.
  JsonValue message = *parse_json_text(R"({"a":"x","b":7,"c":null})");
  EXPECT_EQ(json_member_text(message, "a"), "x");
  EXPECT_EQ(json_member_text(message, "b"), "");
  EXPECT_EQ(json_member_text(message, "c"), "");
  EXPECT_EQ(json_member_text(message, "d"), "");
  EXPECT_EQ(json_member_text(*parse_json_text("[1]"), "a"), "");
  EXPECT_TRUE(has_protocol_version_one(*parse_json_text(R"({"protocol_version":1})")));
  // 1.0 is refused although it equals 1: the version must be written as an integer.
  for (std::string_view bad : {R"({"protocol_version":-1})", R"({"protocol_version":0})", R"({"protocol_version":1.0})",
                               R"({"protocol_version":"1"})", R"({})", "7"}) {
    EXPECT_FALSE(has_protocol_version_one(*parse_json_text(bad))) << bad;
  }
}

}  // namespace
}  // namespace tessarune
