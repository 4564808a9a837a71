/*
 * Pins the output side of the JSON code: number and string formatting, sorted objects built as
 * values, and records streamed field by field. The value helpers collect members in a JSON object
 * that is written in key order, while the text writer emits fields in the order of the calls. Both
 * offer a compact and an indented layout and turn non-finite floats into null. Failures such as an
 * unencodable path come back as results. A last test covers trimming of Unicode white space.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/json/field_writers.h"
#include "records/json/text_writer.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

TEST(JsonFloatForm, WritesTheShortestRoundTripDigitsInTheFixedLayouts) {
  struct Case {
    double value;
    const char* text;
  };
  // Fixed notation reaches down to 1e-5 and stays below 1e16, as the pairs 1e15 with 1e16 and 1e-5
  // with 1e-6 show. Whole numbers there get a ".0", which lets them be read back as floats.
  // Exponent forms get none, and positive exponents carry a plus sign.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {100.0, "100.0"},
      {12.34, "12.34"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {123456.0, "123456.0"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_float(c.value), c.text) << c.text;
}

TEST(JsonIntegerForm, WritesTheFullRanges) {
  std::string out;
  append_json_u64(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  // The smallest signed value has no positive counterpart in 64 bits, so code that negates first
  // and prints after would overflow on it.
  append_json_i64(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  append_json_i64(out, 0);
  EXPECT_EQ(out, "18446744073709551615 -9223372036854775808 0");
}

TEST(JsonStringEscaping, UsesShortEscapesLowerCaseHexAndLeavesTheRestUnchanged) {
  // The literal is split after \x01 because the following e is a hex digit and would join the
  // escape. Delete (0x7f), the slash and non-ASCII bytes pass through unescaped.
  EXPECT_EQ(encode_json_string("a\"b\\c\td\x01" "e\x7f/\xC3\xA9"), "\"a\\\"b\\\\c\\td\\u0001e\x7f/\xC3\xA9\"");
  EXPECT_EQ(encode_json_string("\b\f\n\r\x1f"), "\"\\b\\f\\n\\r\\u001f\"");
  // The explicit length is needed, as building from the pointer alone would stop at the zero byte
  // and give an empty string.
  EXPECT_EQ(encode_json_string(std::string("\0", 1)), "\"\\u0000\"");
  EXPECT_EQ(encode_json_string(""), "\"\"");
}

TEST(JsonValueText, WritesObjectKeysInByteOrderWhateverTheInsertionOrder) {
  // Keys are compared as bytes, so é, which starts with 0xC3, follows every ASCII key. Writing ok
  // twice replaces the boolean with a string, so the member's type can change as well.
  JsonValue v = JsonValue::object();
  insert_string_value_field(v, "type", "x");
  insert_string_value_field(v, "request_id", "r");
  insert_bool_value_field(v, "ok", true);
  insert_string_value_field(v, "ok", "second");  // the later value wins
  insert_string_value_field(v, "\xC3\xA9", "e");   // non-ASCII sorts after ASCII
  insert_string_value_field(v, "o", "prefix");     // a prefix comes first
  EXPECT_EQ(to_json_text(v), R"({"o":"prefix","ok":"second","request_id":"r","type":"x","é":"e"})");
}

TEST(JsonValueText, KeepsNumberKindsAndTurnsNonFiniteFloatsIntoNull) {
  JsonValue v = JsonValue::object();
  // A non-negative signed input is stored as unsigned and only negative ones as signed, which
  // matches what the parser produces for the same digits.
  insert_i64_value_field(v, "a", 5);
  insert_i64_value_field(v, "b", -5);
  insert_f64_value_field(v, "c", std::nan(""));
  insert_f64_value_field(v, "d", 2.0);
  EXPECT_TRUE(v["a"].is_number_unsigned());
  EXPECT_TRUE(v["b"].is_number_integer() && !v["b"].is_number_unsigned());
  // The NaN is already null inside the value, not merely when it is written as text.
  EXPECT_TRUE(v["c"].is_null());
  EXPECT_EQ(to_json_text(v), R"({"a":5,"b":-5,"c":null,"d":2.0})");
}

TEST(JsonIndentedLayout, IndentsTwoBlanksAndKeepsEmptyContainersOnOneLine) {
  // The empty array sits three levels down, so depth makes no difference to the one-line form of
  // empty containers.
  JsonValue v = JsonValue::parse(R"({"a":[1,{"b":[]}],"c":{},"d":"x"})");
  EXPECT_EQ(to_json_text_indented(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": []\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {},\n"
            "  \"d\": \"x\"\n"
            "}");
  EXPECT_EQ(to_json_text_indented(JsonValue::object()), "{}");
  EXPECT_EQ(to_json_text(JsonValue::array()), "[]");
}

TEST(RecordTextWriter, WritesFieldsInDeclaredOrderWithNullOrLeftOutOptionals) {
  // One sequence of calls serves both layouts, so differences between the two texts come from the
  // layout alone. The name z_first would sort last, and its place at the front shows that fields
  // are not sorted.
  auto write = [](JsonLayout layout) {
    JsonTextWriter w(layout);
    w.begin_object();
    write_string_json_field(w, "z_first", "v");
    write_optional_string_json_field(w, "absent_as_null", std::nullopt);
    write_string_list_json_field(w, "empty", {});
    write_string_list_json_field(w, "roots", {"/a", "C:\\b"});
    write_u64_json_field(w, "n", 7);
    write_f64_json_field(w, "f", INFINITY);
    JsonValue nested = JsonValue::object();
    insert_u64_value_field(nested, "k", 1);
    // A finished JSON value is embedded at the writer's current depth, so in the indented form its
    // key moves in by four blanks instead of two.
    write_json_value_json_field(w, "nested", nested);
    w.end_object();
    return w.take();
  };
  EXPECT_EQ(write(JsonLayout::compact),
            R"({"z_first":"v","absent_as_null":null,"empty":[],"roots":["/a","C:\\b"],"n":7,"f":null,"nested":{"k":1}})");
  EXPECT_EQ(write(JsonLayout::indented),
            "{\n"
            "  \"z_first\": \"v\",\n"
            "  \"absent_as_null\": null,\n"
            "  \"empty\": [],\n"
            "  \"roots\": [\n"
            "    \"/a\",\n"
            "    \"C:\\\\b\"\n"
            "  ],\n"
            "  \"n\": 7,\n"
            "  \"f\": null,\n"
            "  \"nested\": {\n"
            "    \"k\": 1\n"
            "  }\n"
            "}");
}

TEST(RecordTextWriter, RefusesAPathThatIsNoValidUtf8) {
  JsonTextWriter w;
  w.begin_object();
  EXPECT_TRUE(write_path_json_field(w, "ok", std::filesystem::path("/tmp/\xC3\xA9")));
  // The failure is only visible in the returned result, so callers have to check it before using
  // the text.
  auto bad = write_path_json_field(w, "bad", std::filesystem::path("/tmp/\xFF"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST(ValueConverters, AbortAtTheFirstFailingElement) {
  std::vector<int> items{1, 2, 3};
  auto ok = convert_value_list_to_json_array(items, [](int i) -> Result<JsonValue> { return json_from_i64(i); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(to_json_text(*ok), "[1,2,3]");
  auto bad = convert_value_list_to_json_array(items, [](int i) -> Result<JsonValue> {
    // Elements 2 and 3 would both fail. The error names 2, so the first failure is kept and not
    // overwritten by a later one.
    if (i >= 2) return fail("element " + std::to_string(i));
    return json_from_i64(i);
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "element 2");
}

}  // namespace
}  // namespace tessarune

namespace tessarune {
namespace {

TEST(Utf8, TrimsUnicodeWhiteSpaceAndStopsAtIllFormedBytes) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // Trimming goes by whole code points: U+2003 and U+200B share their first two bytes, yet only
  // the former is removed. Ill-formed bytes end the trimming on their side, so " a" followed by a
  // cut-off sequence loses just its leading blank, and a stray 0x80 stays while the blank after it
  // goes. Input made only of blanks gives an empty string.
  const Case cases[] = {
      {" \t\n host \xE2\x80\x83", "host"},            // U+2003 em space at the end
      {"\xE3\x80\x80name\xC2\xA0", "name"},           // ideographic space, no-break space
      {" \xE2\x80\x8B ", "\xE2\x80\x8B"},             // U+200B is no white space
      {"\xE2", "\xE2"},                               // a cut-off sequence stays
      {" a\xE2\x80", "a\xE2\x80"},
      {"\x80 ", "\x80"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed);
}

}  // namespace
}  // namespace tessarune
