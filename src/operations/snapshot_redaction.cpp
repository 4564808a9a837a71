#include "operations/snapshot_redaction.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <string>

namespace tessarune {
namespace {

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

}  // namespace tessarune
