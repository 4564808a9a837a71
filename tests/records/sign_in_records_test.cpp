/*
 * Checks the readers and writers of the two sign-in records, DeviceFlow and PollResult. Each table
 * pairs an input text with one outcome string: "ok: " and the record written again, or "error: "
 * and the message with its position. An accepted input therefore runs through reader and writer
 * together, and its expected text shows what the record held. The last test fills a PollResult by
 * hand and checks the writer alone.
 */
#include "records/sign_in_records.h"

#include <gtest/gtest.h>

#include "record_test_helpers.h"

namespace tessarune {
namespace {

TEST(DeviceFlow, ReadingCases) {
  // Both the object and the five-element array form are accepted, and unknown members such as
  // extra are skipped with their nested content. Numbers must be plain unsigned integers: 900.0
  // and 9e2 are refused as floats, -0 is read as the float -0.0, and 18446744073709551616, one
  // above the 64-bit maximum, also turns into a float. In the array cases 900 ends at column 16,
  // so a four-element array is reported there, while a sixth element or a closing bracket after a
  // last comma is reported at column 20.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"device_code":"a","user_code":"b","verification_uri":"c","expires_in":900,"interval":5,"extra":{"x":[1,2]}})",
       R"(ok: {"device_code":"a","user_code":"b","verification_uri":"c","expires_in":900,"interval":5})"},
      {R"(["a","b","c",900,5])",
       R"(ok: {"device_code":"a","user_code":"b","verification_uri":"c","expires_in":900,"interval":5})"},
      {R"({"device_code":"a","user_code":"b","verification_uri":"c","expires_in":18446744073709551615,"interval":0})",
       R"(ok: {"device_code":"a","user_code":"b","verification_uri":"c","expires_in":18446744073709551615,"interval":0})"},
      {R"({"device_code":"a","user_code":"b","verification_uri":"c","expires_in":900})",
       "error: missing field `interval` at line 1 column 75"},
      {R"({"device_code":"a","user_code":"b","verification_uri":"c","expires_in":900,"interval":5,"interval":6})",
       "error: duplicate field `interval` at line 1 column 98"},
      {R"(["a","b","c",900])", "error: invalid length 4, expected struct DeviceFlow with 5 elements at line 1 column 16"},
      {R"(["a","b","c",900,5,6])", "error: trailing characters at line 1 column 20"},
      {R"(["a","b","c",900,5,])", "error: trailing comma at line 1 column 20"},
      {R"(["a","b","c",-1,5])", "error: invalid value: integer `-1`, expected u64 at line 1 column 15"},
      {R"(["a","b","c",900.0,5])", "error: invalid type: floating point `900.0`, expected u64 at line 1 column 18"},
      {R"(["a","b","c",9e2,5])", "error: invalid type: floating point `900.0`, expected u64 at line 1 column 16"},
      {R"(["a","b","c",-0,5])", "error: invalid type: floating point `-0.0`, expected u64 at line 1 column 15"},
      {R"(["a","b","c",18446744073709551616,5])",
       "error: invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 33"},
      {R"(["a","b","c","900",5])", "error: invalid type: string \"900\", expected u64 at line 1 column 18"},
      {R"(["a",null,"c",900,5])", "error: invalid type: null, expected a string at line 1 column 9"},
      {R"("flow")", "error: invalid type: string \"flow\", expected struct DeviceFlow at line 1 column 6"},
  };
  // The input text is printed on failure, since the rows of the table have no names.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(deserialize_device_flow(text), serialize_device_flow), expected) << text;
}

TEST(PollResult, ReadingCases) {
  // An object needs just status; the other six members may be absent or null with the same result.
  // The array form is stricter: it must hold all seven elements, with null for an absent one, so
  // six elements fail. A null status is refused because it must be a string. A newline after the
  // record is accepted, but a second object is reported at its opening brace, column 16.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":"slow_down","interval":10})",
       R"(ok: {"status":"slow_down","login":null,"name":null,"interval":10,"error":null,"description":null})"},
      {R"({"status":"failed","error":null})",
       R"(ok: {"status":"failed","login":null,"name":null,"interval":null,"error":null,"description":null})"},
      {"{\"status\":\"pending\"}\n",
       R"(ok: {"status":"pending","login":null,"name":null,"interval":null,"error":null,"description":null})"},
      {R"({"status":"authorized","login":"octo","name":"Octo Cat","bridge_token":"tok"})",
       R"(ok: {"status":"authorized","login":"octo","name":"Octo Cat","interval":null,"error":null,)"
       R"("description":null,"bridge_token":"tok"})"},
      {R"(["failed",null,null,null,"expired_token","Code expired",null])",
       R"(ok: {"status":"failed","login":null,"name":null,"interval":null,"error":"expired_token",)"
       R"("description":"Code expired"})"},
      {R"(["failed",null,null,null,"e","d"])",
       "error: invalid length 6, expected struct PollResult with 7 elements at line 1 column 32"},
      {R"({"login":"x"})", "error: missing field `status` at line 1 column 13"},
      {R"({"status":"a"} {"status":"b"})", "error: trailing characters at line 1 column 16"},
      {R"({"status":"a","interval":-5})", "error: invalid value: integer `-5`, expected u64 at line 1 column 27"},
      {R"({"status":null})", "error: invalid type: null, expected a string at line 1 column 14"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(deserialize_poll_result(text), serialize_poll_result), expected) << text;
}

// Absent members follow two rules here: five of them are written as null, while bridge_token is
// left out altogether. A reader of this text thus sees the token key just when there is a token.
TEST(PollResult, OnlyStatusIsWrittenWithNullsAndNoToken) {
  PollResult poll;
  poll.status = "failed";
  EXPECT_EQ(serialize_poll_result(poll),
            R"({"status":"failed","login":null,"name":null,"interval":null,"error":null,"description":null})");
}

}  // namespace
}  // namespace tessarune
