#pragma once
// Redaction of result snapshots by member name: the value of every member whose
// lower-cased key is a secret-looking name becomes "[REDACTED]", at any depth.
// String contents are not scanned for credentials, only for the forms of a token this
// process knows (the writer's texts). As a copy of the value, or in the one pass that
// writes the value's text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/value.h"
#include "secrets/output_redaction.h"

namespace tessarune {

inline constexpr std::string_view kRedactedValue = "[REDACTED]";

// True when `key`, lower-cased (full Unicode lower-casing), is a sensitive name
// ("token", "password", "authorization", ...).
bool is_sensitive_member_name(std::string_view key);

// A copy of `value` with the value of every sensitive member replaced, whatever it
// was. Keys keep their case; arrays keep their order.
JsonValue redact_sensitive_fields(const JsonValue& value);

// Writes JSON values compactly, as append_json_value does, with the value of every
// sensitive member written as "[REDACTED]": the text of redact_sensitive_fields(value),
// made in the one pass that writes it. Every string and key it writes has the forms of
// a token this process knows (when the writer was made) replaced: the one writer of
// stored snapshots keeps them out whoever made the envelope. It notes whether the text reads back as JSON:
// it does unless a string is not well-formed UTF-8 or containers nest more than 127
// levels deep (what the JSON reader takes).
class RedactedJsonWriter {
 public:
  explicit RedactedJsonWriter(std::string& out);

  // A value standing inside `depth` containers (0: the whole text).
  void value(const JsonValue& value, std::size_t depth);
  // A member of an object whose value stands inside `depth` containers: its key, and
  // its value, or "[REDACTED]" for a sensitive key.
  void member(std::string_view key, const JsonValue& value, std::size_t depth);
  // A member's key and its colon.
  void key(std::string_view key);
  void string(std::string_view text);
  // Notes a container opened inside `depth` containers (its bracket is the caller's).
  void open_container(std::size_t depth);

  std::string& out() { return out_; }
  bool reads_back() const { return reads_back_; }

 private:
  std::string& out_;
  std::vector<SecretForm> known_secrets_;
  bool reads_back_ = true;
};

}  // namespace tessarune
