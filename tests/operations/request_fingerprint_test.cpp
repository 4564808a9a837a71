// Request fingerprints: the canonical JSON text (key order, number kinds, string
// escapes) and SHA-256 vectors whose expected digests were computed with sha256sum
// on canonical texts written out by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/request_fingerprint.h"
#include "json_test_support.h"
#include "records/json/record_reader.h"

namespace tessarune {
namespace {

using test::parse;

TEST(CanonicalJson, WritesEachValueInItsOneForm) {
  struct Case {
    std::string input;      // a JSON text, read the way the intake reads it
    std::string canonical;  // its canonical text
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {" true ", "true"},
      {"false", "false"},
      {"{}", "{}"},
      {"[ ]", "[]"},
      // Keys in byte order: upper case before lower case, non-ASCII last, a prefix first.
      {R"({"b":1,"a":2,"B":3,"é":4})", R"({"B":3,"a":2,"b":1,"é":4})"},
      {R"({"ab":1,"a":2})", R"({"a":2,"ab":1})"},
      // Integers and floats keep their kind.
      {"1", "1"},
      {"1.0", "1.0"},
      {"100", "100"},
      {"1e2", "100.0"},
      {"0", "0"},
      {"-0", "-0.0"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"12.5", "12.5"},
      {"0.25", "0.25"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"0.00000015", "1.5e-7"},
      {"1e15", "1000000000000000.0"},
      {"123456789012345.6", "123456789012345.6"},
      {"1e16", "1e16"},
      {"1.5e300", "1.5e300"},
      {"-2.5e-10", "-2.5e-10"},
      {"0.1", "0.1"},
      // Strings: only the quote, the backslash and control characters are escaped.
      {R"("line\nbreak")", R"("line\nbreak")"},
      {R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {R"("q\"b\\s\/")", R"("q\"b\\s/")"},
      {R"("\u007f\u00e9\u20ac")", "\"\x7f\xc3\xa9\xe2\x82\xac\""},
      {"\"é€\"", "\"é€\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      // Arrays keep their order; objects inside them are sorted too.
      {R"([{"b":1,"a":[{"d":true,"c":null}]},[],false,-12])", R"([{"a":[{"c":null,"d":true}],"b":1},[],false,-12])"},
      {"{\"z\" : [ 3 , 2 , 1 ] ,\n \"y\" : { } }", R"({"y":{},"z":[3,2,1]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_canonical_json(parse(c.input)), c.canonical) << c.input;
}

TEST(RequestFingerprint, MatchesDigestsOfHandWrittenCanonicalTexts) {
  struct Vector {
    std::uint32_t version;
    std::string action;
    std::string params;  // a JSON text, or empty for absent params (null)
    std::string canonical_text_comment;
    std::string digest;
  };
  const std::vector<Vector> vectors = {
      {1, "read_file", R"({"path":"/tmp/a.txt","limit":10})", R"(1\nread_file\n{"limit":10,"path":"/tmp/a.txt"})",
       "03b36a303fcc5126a22df74cebb5b6be2ee0be6a07ce6d9653d56e7aedd2283b"},
      {1, "get_device_info", "", "1\\nget_device_info\\nnull",
       "5538be04f338acfb5232cab07821a5922cd996ae765031fd283d4d64d47b0faf"},
      {1, "", "{}", "1\\n\\n{}", "ea5ffb9f1112f22d831a4b87ce5bf3ab0c3f0a479ce235156f258d6703f501a5"},
      {1, "list_directory", R"({"b":1,"a":2,"B":3,"é":4})", R"(1\nlist_directory\n{"B":3,"a":2,"b":1,"é":4})",
       "123be34e238913cfdfd512c306ab4a24c38898253532b14e36ef0936dd6fc7b2"},
      {1, "run_command", R"({"x":[1,1.0,100,1e2,-0,-5,18446744073709551616,1e16,0.00000015,0.00001,1e15,12.5]})",
       R"(1\nrun_command\n{"x":[1,1.0,100,100.0,-0.0,-5,1.8446744073709552e19,1e16,1.5e-7,0.00001,1000000000000000.0,12.5]})",
       "c2fa41dfca16faf19bcd431b56f875f6dbeb73b4345fab62b6ae97f3e8c9f08e"},
      {1, "write_file", R"({"content":"line\nbreak\t\"q\"\\ \b\f\r\u001f\u0001\/\u007f\u00e9€"})",
       "1\\nwrite_file\\n{\"content\":\"line\\nbreak\\t\\\"q\\\"\\\\ \\b\\f\\r\\u001f\\u0001/<7f>é€\"}",
       "f89a3d19c82ebbbec9982de4d05bb9e37ce09a62d383f40da495a02a4f94d92f"},
      {2, "patch_file", R"([{"b":1,"a":[{"d":true,"c":null}]},[],false,-12])",
       R"(2\npatch_file\n[{"a":[{"c":null,"d":true}],"b":1},[],false,-12])",
       "0835af0cdca685fd24db2d7ef21723bdfefc39659e2a69b650d8d6cc8643f163"},
  };
  for (const Vector& v : vectors) {
    const JsonValue params = v.params.empty() ? JsonValue(nullptr) : parse(v.params);
    EXPECT_EQ(compute_request_fingerprint(v.version, v.action, params), v.digest) << v.canonical_text_comment;
  }
}

TEST(RequestFingerprint, IsSixtyFourLowerCaseHexDigitsAndStable) {
  const JsonValue params = parse(R"({"path":"C:\\work\\a.txt","n":[1,2.5,-3]})");
  const std::string first = compute_request_fingerprint(1, "read_file", params);
  EXPECT_EQ(first, compute_request_fingerprint(1, "read_file", params));
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Any change of version, action or params changes it.
  EXPECT_NE(first, compute_request_fingerprint(2, "read_file", params));
  EXPECT_NE(first, compute_request_fingerprint(1, "Read_file", params));
  EXPECT_NE(first, compute_request_fingerprint(1, "read_file", parse(R"({"path":"C:\\work\\a.txt","n":[1,2.5,-3.0]})")));
}

}  // namespace
}  // namespace tessarune
