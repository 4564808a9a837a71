/*
 * Scans a text for hidden characters and, if it holds one, rewrites it character by character in
 * quoted form. Both passes decode UTF-8 with ICU and ask is_hidden_character, so whatever triggers
 * the quoting is also escaped by it.
 */
#include "permissions/shown_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

#include "platform/canonical_path.h"

namespace tessarune {
namespace {

bool holds_hidden_character(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = 0;
    // Moves i past the sequence it read and yields U+FFFD for malformed bytes, so the loop ends on
    // any input. U+FFFD is no format character, so malformed bytes alone do not cause quoting.
    U8_NEXT_OR_FFFD(bytes, i, text.size(), c);
    if (is_hidden_character(static_cast<char32_t>(c))) return true;
  }
  return false;
}

}  // namespace

bool is_hidden_character(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

std::string quoted_text(std::string_view text) {
  std::string quoted = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, text.size(), c);
    switch (c) {
      // Quotes and backslashes are escaped too, so a backslash typed in the text cannot be
      // mistaken for the start of an escape made here.
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (is_hidden_character(static_cast<char32_t>(c))) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          // Copies the original bytes from start up to i instead of encoding c again, so visible
          // text keeps its exact bytes.
          quoted.append(text.substr(start, i - start));
        }
    }
  }
  return quoted + "\"";
}

std::string shown_text(std::string_view text) {
  return holds_hidden_character(text) ? quoted_text(text) : std::string(text);
}

std::string shown_path_text(const std::filesystem::path& path) { return shown_text(path_display_text(path)); }

}  // namespace tessarune
