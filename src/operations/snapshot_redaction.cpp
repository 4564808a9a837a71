/*
 * Masks the values of secret-named members, either in a copy of a JSON tree or while JSON text is
 * being written. Both ways use the same case-insensitive name test, but only the writer also masks
 * known secret forms inside strings. The writer recurses between values and members, passing the
 * nesting depth down, and clears one flag when the text will not read back as JSON.
 */
#include "operations/snapshot_redaction.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string>

#include "records/json/text_writer.h"
#include "records/json/utf8.h"
#include "secrets/output_secrets.h"

namespace tessarune {
namespace {

// Entries must be in lower case, as they are compared with a lowered key. One longer than 13
// characters would also need a higher size bound in is_sensitive_member_name.
constexpr std::array<std::string_view, 13> kSensitiveNames = {
    "env",        "token",       "passwd",      "secret",       "apikey",        "api_key",      "password",
    "credential", "credentials", "environment", "access_token", "refresh_token", "authorization"};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Full Unicode lower-casing; a non-ASCII key may still lower-case into an ASCII
// name (the Kelvin sign becomes "k").
std::string lower_case(std::string_view text) {
  std::string lowered;
  if (is_ascii(text)) {
    lowered.reserve(text.size());
    for (char c : text) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lowered;
  }
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  unicode.toUTF8String(lowered);
  return lowered;
}

// The JSON reader's nesting limit: a container inside 127 others is refused.
constexpr std::size_t kReadableNesting = 127;

}  // namespace

bool is_sensitive_member_name(std::string_view key) {
  // Lower-casing gives every character at least one, so only a key of at most 13
  // characters (52 bytes) can become one of the names.
  if (key.size() > 52) return false;
  const std::string lowered = lower_case(key);
  return std::find(kSensitiveNames.begin(), kSensitiveNames.end(), lowered) != kSensitiveNames.end();
}

JsonValue redact_sensitive_fields(const JsonValue& value) {
  if (value.is_object()) {
    JsonValue redacted = JsonValue::object();
    for (const auto& [key, member] : value.items()) {
      // The whole value goes, whatever its type: an object under "env" becomes one string.
      redacted[key] =
          is_sensitive_member_name(key) ? JsonValue(std::string(kRedactedValue)) : redact_sensitive_fields(member);
    }
    return redacted;
  }
  if (value.is_array()) {
    JsonValue redacted = JsonValue::array();
    for (const JsonValue& element : value) redacted.push_back(redact_sensitive_fields(element));
    return redacted;
  }
  return value;
}

// The output string is held by reference, so it must outlive the writer, and callers may append to
// it between calls.
RedactedJsonWriter::RedactedJsonWriter(std::string& out) : out_(out), known_secrets_(known_output_secret_forms()) {}

void RedactedJsonWriter::value(const JsonValue& value, std::size_t depth) {
  if (value.is_object()) {
    open_container(depth);
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>()) {
      if (!first) out_ += ',';
      first = false;
      this->member(key, member, depth + 1);
    }
    out_ += '}';
  } else if (value.is_array()) {
    open_container(depth);
    out_ += '[';
    bool first = true;
    for (const JsonValue& element : value.get_ref<const JsonValue::array_t&>()) {
      if (!first) out_ += ',';
      first = false;
      this->value(element, depth + 1);
    }
    out_ += ']';
  } else if (value.is_string()) {
    string(value.get_ref<const std::string&>());
  } else {
    append_json_value(out_, value);
  }
}

void RedactedJsonWriter::member(std::string_view key, const JsonValue& value, std::size_t depth) {
  this->key(key);
  // A masked value is not walked, so its depth and its strings cannot clear the flag.
  if (is_sensitive_member_name(key)) {
    append_json_string(out_, kRedactedValue);
  } else {
    this->value(value, depth);
  }
}

void RedactedJsonWriter::key(std::string_view key) {
  // Keys take the same path as string values, so a known secret form in a key is masked too.
  string(key);
  out_ += ':';
}

void RedactedJsonWriter::string(std::string_view text) {
  if (reads_back_ && !is_valid_utf8(text)) reads_back_ = false;
  if (known_secrets_.empty()) {
    append_json_string(out_, text);
  } else {
    append_json_string(out_, redact_secret_forms(text, known_secrets_));
  }
}

void RedactedJsonWriter::open_container(std::size_t depth) {
  // Depth counts the enclosing containers, with the outermost at 0: one at 126 still reads back,
  // one at 127 does not. Code that writes its own brackets must call this itself.
  if (depth >= kReadableNesting) reads_back_ = false;
}

}  // namespace tessarune
