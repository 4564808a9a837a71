/*
 * Builds a table of named result envelopes, each with the action that produced it and, for most, a
 * trust decision. Small builders make the parts: one wraps a result in the usual envelope, others
 * make listings, nested arrays or an envelope padded to an exact size, and finished_result_cases()
 * puts them together. Nothing is random or read from a clock or the device, which the tests need
 * because they compare digests. Changing a builder changes the bytes of all cases made with it.
 */
#pragma once
// Result envelopes of finished operations, as the executor hands them over, for the
// tests of what a finished operation stores and reports: large ones, nested ones,
// ones with sensitive members at every depth, ones at and over each limit, and the
// odd ones (strings that are not UTF-8, nesting past what the reader takes, numbers
// of every kind). Built the same way on every run.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "records/json/text_writer.h"
#include "records/json/value.h"
#include "records/trust_records.h"

namespace tessarune::test {

struct FinishedResultCase {
  // Also the key under which the expected texts are looked up, so it must be unique.
  std::string name;
  std::string action;
  JsonValue envelope;
  // Without a value, no decision is attached to the snapshot.
  std::optional<TrustDecision> decision;
};

// Adds 124 bytes to a snapshot that has other members and no "authorization" of its own: the
// listing of 500 entries takes 58715 bytes with it and 58591 without.
inline TrustDecision allowed_decision() {
  return TrustDecision{PermissionPolicy::allow, TrustMode::guarded, RiskClass::routine, "allowed", "base_policy"};
}

// Written as text, the envelope takes 58 bytes around the result, a number the sizes below build
// on.
inline JsonValue result_envelope_of(JsonValue result) {
  JsonValue value = JsonValue::object();
  value["type"] = "result";
  value["request_id"] = "req-1";
  value["ok"] = true;
  value["result"] = std::move(result);
  return value;
}

// A listing of `entries` files as list_directory answers it.
inline JsonValue directory_listing(int entries) {
  JsonValue listed = JsonValue::array();
  for (int i = 0; i < entries; ++i) {
    listed.push_back(JsonValue{{"name", "entry" + std::to_string(i) + ".txt"},
                               {"path", "/work/root/wide/entry" + std::to_string(i) + ".txt"},
                               {"is_dir", false},
                               {"size", static_cast<std::uint64_t>(i * 37)},
                               {"modified_ms", static_cast<std::uint64_t>(1'700'000'000'000 + i)}});
  }
  return JsonValue{{"path", "/work/root/wide"}, {"entries", std::move(listed)}, {"truncated", false}};
}

// `depth` arrays, one inside the other, around a number.
inline JsonValue nested_arrays(int depth) {
  // Depth 0 gives the bare number and depth 2 gives [[7]], so the text has 2 * depth + 1 bytes.
  JsonValue value = 7;
  for (int i = 0; i < depth; ++i) value = JsonValue::array({std::move(value)});
  return value;
}

// An envelope whose snapshot text (without a decision) is exactly `length` bytes.
inline JsonValue envelope_of_snapshot_length(std::size_t length) {
  // The empty padding is measured first, with its key and quotes, so that only the letters are
  // missing. `length` must not be below that bare size, 72 bytes, or the unsigned subtraction
  // wraps around.
  JsonValue envelope = result_envelope_of(JsonValue{{"padding", ""}});
  const std::size_t bare = to_json_text(envelope).size();
  // A "p" needs no escape, so one letter is one byte: for 262144 it takes 262072 of them.
  envelope["result"]["padding"] = std::string(length - bare, 'p');
  return envelope;
}

inline std::vector<FinishedResultCase> finished_result_cases() {
  std::vector<FinishedResultCase> cases;
  auto add = [&](std::string name, std::string action, JsonValue envelope, bool with_decision = true) {
    cases.push_back({std::move(name), std::move(action), std::move(envelope),
                     with_decision ? std::optional<TrustDecision>(allowed_decision()) : std::nullopt});
  };

  add("a listing of 500 entries", "list_directory", result_envelope_of(directory_listing(500)));
  add("a listing of 500 entries, no decision", "list_directory", result_envelope_of(directory_listing(500)), false);
  // At about 117 bytes an entry, 3000 entries come to some 350000 bytes, well over the limit of
  // 262144.
  add("a listing over the snapshot limit", "list_directory", result_envelope_of(directory_listing(3000)));

  {
    JsonValue run = {{"stdout", std::string(200'000, 'o')},
                     {"stderr", std::string(1000, 'e')},
                     {"exit_code", 0},
                     {"env", {{"PATH", "/usr/bin"}, {"GH_TOKEN", "ghp_secret"}}},
                     {"diff", "short"}};
    add("long output, cut", "run_command", result_envelope_of(run));
  }
  {
    // The byte at the cut falls inside a three-byte character.
    std::string content(261'119, 'c');
    // The character takes bytes 261120 to 261122, and the limit of 261120 falls after its first
    // one. The cut must go back to 261119 bytes, or the text would end in a broken character.
    content += "\xe2\x82\xac";  // the euro sign
    content += std::string(40'000, 'd');
    add("long content, cut before a character", "read_file",
        result_envelope_of({{"content", content}, {"truncated", false}, {"path", "/work/root/big.txt"}}));
    // The same 301122 bytes under an action whose "content" is not cut: the whole snapshot is then
    // over the limit and is replaced.
    add("the content field of a run, not cut", "run_command", result_envelope_of({{"content", content}}));
  }
  add("content at its limit, not cut", "read_file",
      result_envelope_of({{"content", std::string(261'120, 'x')}, {"truncated", false}}));
  {
    // Keys in mixed case, with harmless neighbours that must stay. The Kelvin key is split into
    // two literals because the "e" after \xaa would be read as another hex digit.
    JsonValue nested = {
        {"password", {{"inner", 1}}},
        {"Nested", JsonValue::array({JsonValue{{"API_KEY", "k"}, {"kept", "v"}}})},
        {"key", "plain"},
        {"ToKeN", JsonValue::array({1, 2})},
        {"api\xe2\x84\xaa" "ey", "kelvin"},  // the Kelvin sign lower-cases to "k"
        {"Authorization", "Bearer abc"},
        {"deep", {{"deeper", {{"credentials", {{"user", "u"}}}, {"list", {1, {{"secret", nullptr}}}}}}}},
        {"environment", JsonValue::array()},
        {"refresh_token", 12}};
    JsonValue envelope = result_envelope_of(nested);
    // With a decision this member is replaced, not added, so the text grows by 95 bytes instead of
    // 124.
    envelope["authorization"] = "top-level, replaced by the decision";
    envelope["Env"] = "redacted";
    // Passed by copy, so the envelope is still whole for the next case.
    add("sensitive members at every depth", "get_device_info", envelope);
    add("sensitive members, no decision", "get_device_info", envelope, false);
    add("sensitive members of a metadata action", "remember_memory",
        result_envelope_of({{"memory_id", "mem_1"}, {"status", {{"secret", "s"}, {"ok", true}}}, {"content", "c"},
                            {"path", {{"token", "t"}}}}));
  }
  add("a metadata projection", "remember_memory",
      result_envelope_of({{"memory_id", "mem_1"},
                          {"workspace_id", "ws"},
                          {"category", "fact"},
                          {"key", "k"},
                          {"confidence", 0.75},
                          {"lifecycle_state", "candidate"},
                          {"exit_code", -3},
                          {"status", "stored"},
                          {"change_id", nullptr},
                          {"path", "/p"},
                          {"content", "dropped"}}));
  add("a metadata result that is no object", "list_tasks", result_envelope_of("just text"));
  // Names are matched by exact case: kept as read_file keeps it, this result would give 197 bytes,
  // and 204 are pinned.
  add("an action of another case", "READ_FILE", result_envelope_of({{"content", "x"}}));
  {
    JsonValue failed = JsonValue::object();
    failed["type"] = "result";
    failed["request_id"] = "req-2";
    failed["ok"] = false;
    failed["error"] = "EXEC_FAILED: it broke";
    // The details reach both the snapshot and the record's error.
    failed["error_details"] = {{"token", "t"}, {"why", "because"}};
    failed["journal_warning"] = "JOURNAL_WRITE_FAILED";
    add("a failure with details", "run_command", failed);
    add("a failure of a metadata action", "list_tasks", failed);
  }
  // It fits alone, but the decision would make it 262268 bytes, so a short text takes its place.
  add("exactly at the snapshot limit", "get_device_info", envelope_of_snapshot_length(262'144));
  add("exactly at the snapshot limit, no decision", "get_device_info", envelope_of_snapshot_length(262'144), false);
  add("one byte over the snapshot limit", "get_device_info", envelope_of_snapshot_length(262'145), false);
  // With the decision 262124 bytes, still within the limit.
  add("room for the decision", "get_device_info", envelope_of_snapshot_length(262'000));
  add("a result that is an array", "list_directory", result_envelope_of(JsonValue::array({"a", "b"})));
  add("an array of 300000 strings", "list_directory", JsonValue(std::vector<std::string>(300'000, "x")));
  add("an envelope that is an array", "list_tasks", JsonValue::array({1, 2}));
  add("an empty envelope", "stat_file", JsonValue::object());
  // The stored text is the bare envelope of 79 bytes: no decision is attached to a text that
  // cannot be read back.
  add("a string that is not UTF-8", "stat_file", result_envelope_of({{"name", "bad \xff byte"}}));
  add("a key that is not UTF-8", "stat_file", result_envelope_of({{"bad \xc3", 1}}));
  // The bad byte is number 102401, just past the cut, so this snapshot reads back and is reported.
  add("a cut that leaves the text UTF-8", "run_command",
      result_envelope_of({{"stdout", std::string(102'400, 'o') + "\xff"}}));
  // The envelope and its arrays: 127 levels, the most the reader takes, and 128.
  add("127 levels of nesting", "stat_file", result_envelope_of(nested_arrays(126)));
  add("128 levels of nesting", "stat_file", result_envelope_of(nested_arrays(127)));
  // The value under the sensitive key is replaced, so its 200 levels never reach the reader.
  add("deep nesting under a sensitive member", "stat_file", result_envelope_of({{"secret", nested_arrays(200)}}));
  {
    // The lowest 64-bit integer is written as a subtraction because its digits alone do not fit a
    // signed literal.
    JsonValue numbers = {{"floats", {0.1, 1e16, -0.0, 0.0, 5e-324, 1.7976931348623157e308, 123456.789, 1e-5, 1e-7}},
                         {"integers", {JsonValue(std::int64_t{-5}), JsonValue(std::int64_t{5}),
                                       JsonValue(std::uint64_t{18446744073709551615ULL}),
                                       JsonValue(std::int64_t{-9223372036854775807LL - 1})}},
                         {"not finite", {JsonValue(std::nan("")), JsonValue(std::numeric_limits<double>::infinity())}},
                         {"literals", {true, false, nullptr}}};
    add("numbers of every kind", "stat_file", result_envelope_of(numbers));
  }
  // The NUL is added as a string of its own, since a literal would end at it when converted.
  add("strings with escapes", "read_file",
      result_envelope_of({{"text", std::string("quote \" backslash \\ nul ") + std::string(1, '\0') +
                                       " tab \t line \n bell \x07 del \x7f sep \xe2\x80\xa8 emoji \xf0\x9f\x98\x80"},
                          {"k\ney", "v"}}));
  return cases;
}

}  // namespace tessarune::test
