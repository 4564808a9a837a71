/*
 * Checks the two written forms of an operation error, the writers that embed an optional error in
 * a larger object, and the reader. The text form uses a fixed key order while the value form is
 * sorted, so the same error gives different text depending on the route. Reading tests write the
 * result out again, which lets one string describe either the accepted error or the refusal.
 */
#include "records/operation_error.h"

#include <gtest/gtest.h>

#include "record_test_helpers.h"

namespace tessarune {
namespace {

TEST(OperationError, TextAndValueForms) {
  OperationError error{"APPROVAL_EXPIRED", "Desktop process restart expired pending authorization", std::nullopt};
  EXPECT_EQ(serialize_operation_error(error),
            R"({"code":"APPROVAL_EXPIRED","message":"Desktop process restart expired pending authorization"})");
  // The keys inside details are sorted in both forms, a before z. Only the outer order differs:
  // the text form puts details last, the value form puts it between code and message.
  error.details = JsonValue::parse(R"({"z":1,"a":[true,null]})");
  EXPECT_EQ(serialize_operation_error(error),
            R"({"code":"APPROVAL_EXPIRED","message":"Desktop process restart expired pending authorization",)"
            R"("details":{"a":[true,null],"z":1}})");
  EXPECT_EQ(to_json_text(serialize_operation_error_value(error)),
            R"({"code":"APPROVAL_EXPIRED","details":{"a":[true,null],"z":1},)"
            R"("message":"Desktop process restart expired pending authorization"})");
}

TEST(OperationError, OptionalFieldWriters) {
  JsonTextWriter w;
  w.begin_object();
  // An absent error still writes its key, with null, unlike absent details inside an error, whose
  // key is dropped.
  write_optional_operation_error_json_field(w, "none", std::nullopt);
  write_optional_operation_error_json_field(w, "some", OperationError{"C", "m", std::nullopt});
  w.end_object();
  EXPECT_EQ(w.text(), R"({"none":null,"some":{"code":"C","message":"m"}})");

  JsonValue object = empty_json_object();
  insert_optional_operation_error_value_field(object, "none", std::nullopt);
  // Details can be any JSON value, here a bare number, not just an object.
  insert_optional_operation_error_value_field(object, "some", OperationError{"C", "m", JsonValue(5)});
  EXPECT_EQ(to_json_text(object), R"({"none":null,"some":{"code":"C","details":5,"message":"m"}})");
}

TEST(OperationError, ReadingCases) {
  // Null details read as absent and unknown keys are ignored. The array form is stricter than the
  // object form: details may be missing from an object, but an array needs all three elements, so
  // two fail at column 8, the end of "m", and a fourth fails at column 15, where it starts.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"code":"C","message":"m","details":null})", R"(ok: {"code":"C","message":"m"})"},
      {R"({"code":"C","message":"m","extra":[1]})", R"(ok: {"code":"C","message":"m"})"},
      {R"({"message":"m","details":{"k":"v"},"code":"C"})", R"(ok: {"code":"C","message":"m","details":{"k":"v"}})"},
      {R"(["C","m",null])", R"(ok: {"code":"C","message":"m"})"},
      {R"(["C","m",[0]])", R"(ok: {"code":"C","message":"m","details":[0]})"},
      {R"(["C","m"])", "error: invalid length 2, expected struct OperationError with 3 elements at line 1 column 8"},
      {R"(["C","m",null,1])", "error: trailing characters at line 1 column 15"},
      {R"({"code":"C"})", "error: missing field `message` at line 1 column 12"},
      {R"({"code":"C","code":"D","message":"m"})", "error: duplicate field `code` at line 1 column 18"},
      {R"({"code":"C","message":"m"}x)", "error: trailing characters at line 1 column 27"},
      {R"("C: m")", "error: invalid type: string \"C: m\", expected struct OperationError at line 1 column 6"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(deserialize_operation_error(text), serialize_operation_error), expected) << text;
}

}  // namespace
}  // namespace tessarune
