/*
 * Exercises the JSON text parser and the integer readers that work on parsed values. Error
 * messages are matched exactly with line and column, so both wording and position count as
 * behaviour to keep. Accepted input is checked by writing it back with the JSON writer, which ties
 * the two together. Limits are tested from both sides: number ranges, nesting depth and integer
 * widths.
 */
#include <gtest/gtest.h>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

// Gives accepted input an "ok: " prefix, so text that should have failed shows up as a mismatch
// along with its parsed content.
std::string parse_error(std::string_view text) {
  auto r = parse_json_text(text);
  return r ? "ok: " + to_json_text(*r) : r.error();
}

TEST(JsonTextReader, ReportsEachSyntaxErrorWithItsPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru e", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,\n  ?]", "expected value at line 2 column 3"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonTextReader, KeepsNumberKindsAsWritten) {
  struct Case {
    std::string text;
    JsonValue::value_t kind;
    std::string written;
  };
  // Integers outside the 64-bit ranges become floats: 2^64 - 1 stays unsigned, while 2^64 loses
  // digits. Minus zero is a float even without a fraction, since an integer would drop the sign. A
  // tiny 1e-400 quietly becomes 0.0, whereas the huge 1e400 above is an error.
  const Case cases[] = {
      {"0", JsonValue::value_t::number_unsigned, "0"},
      {"18446744073709551615", JsonValue::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", JsonValue::value_t::number_float, "1.8446744073709552e+19"},
      {"-1", JsonValue::value_t::number_integer, "-1"},
      {"-9223372036854775808", JsonValue::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", JsonValue::value_t::number_float, "-9.223372036854776e+18"},
      {"-0", JsonValue::value_t::number_float, "-0.0"},
      {"-0.0", JsonValue::value_t::number_float, "-0.0"},
      {"1.0", JsonValue::value_t::number_float, "1.0"},
      {"1e3", JsonValue::value_t::number_float, "1000.0"},
      {"1E-2", JsonValue::value_t::number_float, "0.01"},
      {"2.5e+1", JsonValue::value_t::number_float, "25.0"},
      {"1e-400", JsonValue::value_t::number_float, "0.0"},
      {"-1e-400", JsonValue::value_t::number_float, "-0.0"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_text(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    // The kind needs its own check, because signed and unsigned integers of equal value are
    // written alike.
    EXPECT_EQ(v->type(), c.kind) << c.text;
    EXPECT_EQ(to_json_text(*v), c.written) << c.text;
  }
}

TEST(JsonTextReader, DecodesEscapesAndKeepsTheLaterOfTwoEqualKeys) {
  // The surrogate pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four bytes
  // in UTF-8. The repeated key k is accepted here and the later value wins, while the record
  // readers report a duplicate field.
  auto v = parse_json_text(" {\"k\":1, \"s\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\", \"k\":[true,false,null]} ");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ((*v)["s"].get<std::string>(), "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(to_json_text((*v)["k"]), "[true,false,null]");
}

TEST(JsonTextReader, AllowsOneHundredTwentySevenLevelsOfNesting) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parse_json_text(nested(127)));
  // The 128th opening bracket fails as soon as it is read, before any closing bracket.
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each level takes five characters, so the 128th brace is at 127 * 5 + 1 = 636. No closing
  // braces are needed, as the limit is hit before the text runs out.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
}

TEST(JsonIntegerReaders, NameTheIntegerKindInTheirErrors) {
  // Dereferences the parse result unchecked, so the texts given to these two helpers must be valid
  // JSON.
  auto u32 = [](const char* text) {
    auto r = deserialize_u32_from_value(*parse_json_text(text));
    return r ? std::to_string(*r) : r.error();
  };
  auto u64 = [](const char* text) {
    auto r = deserialize_u64_from_value(*parse_json_text(text));
    return r ? std::to_string(*r) : r.error();
  };
  EXPECT_EQ(u32("4294967295"), "4294967295");
  EXPECT_EQ(u32("4294967296"), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(u32("-1"), "invalid value: integer `-1`, expected u32");
  // A whole number written with a fraction or an exponent is still a float and is refused, not
  // converted.
  EXPECT_EQ(u32("1.0"), "invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(u32("\"1\""), "invalid type: string \"1\", expected u32");
  EXPECT_EQ(u64("18446744073709551615"), "18446744073709551615");
  // Type errors of the 64-bit reader say usize, not u64. The 32-bit reader uses the same name,
  // u32, for both type and range errors.
  EXPECT_EQ(u64("1e3"), "invalid type: floating point `1000.0`, expected usize");
  EXPECT_EQ(u64("null"), "invalid type: null, expected usize");
  EXPECT_EQ(u64("[]"), "invalid type: sequence, expected usize");
  EXPECT_EQ(u64("{}"), "invalid type: map, expected usize");
  EXPECT_EQ(u64("true"), "invalid type: boolean `true`, expected usize");
}

}  // namespace
}  // namespace tessarune
