/*
 * Runs RecordReader over small local records and pins both the values it yields and its exact
 * error texts. Sample goes through two paths: from_text reads straight from JSON text, while
 * from_value first parses the text into a JsonValue and reads from that. Both flatten the outcome
 * into one string, so a table row can compare a success or a failure in the same way. In these
 * tables the text path ends its errors with a line and column, and the value path gives none.
 * Strict covers the refusal of unknown keys, and Holder covers the nesting limit.
 */
#include <gtest/gtest.h>

#include "records/json/record_reader.h"

namespace tessarune {
namespace {

enum class Policy { allow, ask, deny };
// The order must follow the enumerators of Policy, because from_text and from_value index this
// array with the enumerator's number: Policy::deny is 2 and prints "deny".
constexpr std::string_view kPolicyTexts[] = {"allow", "ask", "deny"};
Result<void> read_json_field(JsonReader& r, Policy& out) { return read_enum_field(r, out, kPolicyTexts); }

// A small record with every kind of field presence.
struct Sample {
  std::string name;
  std::optional<std::string> login;
  std::vector<std::string> roots;
  std::uint32_t count = 0;
  Policy policy = Policy::ask;
};

// The order of the calls in this chain is also the order of elements when the record is written as
// an array. `["n",null,["a","b"],4]` therefore fills name, login, roots and count, and policy
// falls back to its default because it was declared with one. Reordering the calls would change
// how arrays are read.
Result<void> read_json_field(JsonReader& r, Sample& out) {
  return RecordReader("Sample")
      .required("name", out.name)
      .optional("login", out.login)
      .required("roots", out.roots)
      .required("count", out.count)
      .defaulted("policy", out.policy, [] { return Policy::ask; })
      .read(r);
}

struct Strict {
  std::string a;
};
// Unlike Sample, which skips keys it does not know, this record fails on them.
Result<void> read_json_field(JsonReader& r, Strict& out) {
  return RecordReader("Strict").required("a", out.a).refuse_unknown_fields().read(r);
}

// A failure returns the bare error text, while a success starts with "ok " and prints "-" for a
// missing login and only the number of roots.
std::string from_text(std::string_view text) {
  auto r = read_json_text<Sample>(text);
  if (!r) return r.error();
  return "ok " + r->name + " " + r->login.value_or("-") + " " + std::to_string(r->roots.size()) + " " +
         std::to_string(r->count) + " " + std::string(kPolicyTexts[static_cast<int>(r->policy)]);
}

// The text must be valid JSON, because the parse result is dereferenced without a check. The
// failure table leaves from_value empty for rows whose text does not parse, so they never get
// here.
std::string from_value(std::string_view text) {
  auto r = read_json_value<Sample>(*parse_json_text(text));
  if (!r) return r.error();
  return "ok " + r->name + " " + r->login.value_or("-") + " " + std::to_string(r->roots.size()) + " " +
         std::to_string(r->count) + " " + std::string(kPolicyTexts[static_cast<int>(r->policy)]);
}

TEST(RecordReader, ReadsByKeyAndByPosition) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;
  };
  // These rows cover keys in another order, a null login read as absent, an unknown nested member
  // being skipped, and arrays with and without the final policy. The last row shows the second
  // spelling of an enum value: a map with a single key whose value is null.
  const Case cases[] = {
      {R"({"name":"n","roots":["a"],"count":3})", "ok n - 1 3 ask", "ok n - 1 3 ask"},
      {R"({"count":3,"roots":[],"name":"n","login":"me","policy":"deny"})", "ok n me 0 3 deny", "ok n me 0 3 deny"},
      {R"({"name":"n","login":null,"roots":[],"count":0,"extra":{"deep":[1,{"x":null}]}})", "ok n - 0 0 ask",
       "ok n - 0 0 ask"},
      {R"(["n",null,["a","b"],4])", "ok n - 2 4 ask", "ok n - 2 4 ask"},
      {R"(["n","me",[],4,"allow"])", "ok n me 0 4 allow", "ok n me 0 4 allow"},
      {R"({"name":"n","roots":[],"count":1,"policy":{"allow":null}})", "ok n - 0 1 allow", "ok n - 0 1 allow"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text(c.text), c.from_text) << c.text;
    EXPECT_EQ(from_value(c.text), c.from_value) << c.text;
  }
}

TEST(RecordReader, FailsWithTheReadingErrorTexts) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_value;
  };
  // Columns count from 1 and point at the last character consumed. In the first row the missing
  // name is noticed at the closing brace, column 22; in the duplicate row the error comes at the
  // closing quote of the second key, column 18, before its value is read. The two paths may also
  // word a failure differently: with a sixth element the text path stops at the extra element,
  // while the value path reports the full length 6.
  const Case cases[] = {
      {R"({"roots":[],"count":1})", "missing field `name` at line 1 column 22", "missing field `name`"},
      {R"({"name":"a","roots":[]})", "missing field `count` at line 1 column 23", "missing field `count`"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18", ""},
      {R"(["n",null])", "invalid length 2, expected struct Sample with 5 elements at line 1 column 9",
       "invalid length 2, expected struct Sample with 5 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements at line 1 column 1",
       "invalid length 0, expected struct Sample with 5 elements"},
      {R"(["n",null,[],1,"ask",7])", "trailing characters at line 1 column 22",
       "invalid length 6, expected fewer elements in array"},
      {R"(["n",null,[],1,"ask",])", "trailing comma at line 1 column 22", ""},
      {R"(["n",null,[],1 "ask"])", "expected `,` or `]` at line 1 column 16", ""},
      {R"(["n",null,[],1,"ask" 1])", "trailing characters at line 1 column 22", ""},
      {R"("text")", "invalid type: string \"text\", expected struct Sample at line 1 column 6",
       "invalid type: string \"text\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12",
       "invalid type: null, expected a string"},
      {R"({"name":"n","roots":null,"count":1})", "invalid type: null, expected a sequence at line 1 column 24",
       "invalid type: null, expected a sequence"},
      {R"({"name":"n","roots":[1],"count":1})", "invalid type: integer `1`, expected a string at line 1 column 22",
       "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","roots":[],"count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 33",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"n","roots":[],"count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 34",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"n","roots":[],"count":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 34",
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"name":"n","roots":[],"count":99999999999999999999})",
       "invalid type: floating point `1e+20`, expected u32 at line 1 column 51",
       "invalid type: floating point `1e+20`, expected u32"},
      {R"({"name":"n","roots":[],"count":1,"policy":"Ask"})",
       "unknown variant `Ask`, expected one of `allow`, `ask`, `deny` at line 1 column 47",
       "unknown variant `Ask`, expected one of `allow`, `ask`, `deny`"},
      {R"({"name":"n","roots":[],"count":1,"policy":5})", "expected value at line 1 column 43",
       "invalid type: integer `5`, expected string or map"},
      {R"({"name":"n","roots":[],"count":1,"policy":{"ask":null,"deny":null}})", "expected value at line 1 column 53",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"n","roots":[],"count":1,"policy":{"ask":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 50", "invalid type: integer `1`, expected unit"},
      {R"({"name":"n","roots":[],"count":1} x)", "trailing characters at line 1 column 35", ""},
      {R"({"name":"n","roots":[],"count":1,"x":[1,}]})", "expected value at line 1 column 41", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(from_text(c.text), c.from_text) << c.text;
    // An empty from_value means the row is checked on the text path only.
    if (!c.from_value.empty()) {
      EXPECT_EQ(from_value(c.text), c.from_value) << c.text;
    }
  }
}

TEST(RecordReader, ARecordThatRefusesUnknownKeysNamesItsFields) {
  auto r = read_json_text<Strict>(R"({"a":"x","b":1})");
  ASSERT_FALSE(r);
  // Column 12 is the closing quote of `"b"`, so the key is refused before its value is read.
  EXPECT_EQ(r.error(), "unknown field `b`, expected `a` at line 1 column 12");
}

// A JsonValue member takes arrays of any shape, so the depth of the text alone decides whether the
// read succeeds.
struct Holder {
  JsonValue x;
};
Result<void> read_json_field(JsonReader& r, Holder& out) { return RecordReader("Holder").required("x", out.x).read(r); }

TEST(RecordReader, ReadsARecordNestedOneHundredTwentySevenLevelsDeep) {
  // The record is the first level; the arrays of its members nest inside it.
  auto holder = [](int arrays) {
    return R"({"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  // With 126 arrays the record makes 127 levels, the deepest that is accepted. One more fails at
  // the bracket that crosses the limit: `{"x":` is 5 characters, and the 127th bracket stands at
  // column 132.
  EXPECT_TRUE(read_json_text<Holder>(holder(126)));
  EXPECT_EQ(read_json_text<Holder>(holder(127)).error(), "recursion limit exceeded at line 1 column 132");
  // A skipped member counts its levels too.
  auto skipped = [](int arrays) {
    return R"({"name":"n","roots":[],"count":1,"x":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(from_text(skipped(126)), "ok n - 0 1 ask");
  // The text before the first bracket is 37 characters long here, so the 127th bracket is at
  // column 164.
  EXPECT_EQ(from_text(skipped(127)), "recursion limit exceeded at line 1 column 164");
}

}  // namespace
}  // namespace tessarune
