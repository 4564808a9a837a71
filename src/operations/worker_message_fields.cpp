/*
 * Reads fields of a JSON message without failing on a wrong shape: a value that is no object, a
 * missing key or another type gives an empty text or false. An empty text therefore does not tell
 * a missing member from an empty one.
 */
#include "operations/worker_message_fields.h"

#include <cstdint>

namespace tessarune {
namespace {

bool is_identifier_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ':' || c == '-';
}

}  // namespace

bool is_valid_operation_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    // Bytes of a multi-byte UTF-8 character lie above every accepted range, so one such character
    // refuses the whole text.
    if (!is_identifier_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string json_member_text(const JsonValue& message, std::string_view key) {
  if (!message.is_object()) return "";
  auto found = message.find(key);
  if (found == message.end() || !found->is_string()) return "";
  return found->get<std::string>();
}

bool has_protocol_version_one(const JsonValue& message) {
  if (!message.is_object()) return false;
  auto found = message.find("protocol_version");
  if (found == message.end()) return false;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>() == 1;
  if (found->is_number_integer()) return found->get<std::int64_t>() == 1;
  return false;
}

}  // namespace tessarune
