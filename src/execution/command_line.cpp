/*
 * Turns a program and its arguments, or a list of texts, into one text. The shown line quotes a
 * word only where needs_quotes asks for it, the list quotes each text, and the plain line joins
 * the words as they are.
 */
#include "execution/command_line.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Whether the text reads differently when joined with blanks.
bool needs_quotes(std::string_view text) {
  // Unquoted, an empty argument would leave nothing but a second blank in the line.
  if (text.empty()) return true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c = 0;
    // Moves i on by at least one byte, so the loop also ends on malformed UTF-8, which is read as
    // U+FFFD.
    U8_NEXT_OR_FFFD(bytes, i, text.size(), c);
    if (c == '"' || c == '\'' || c == '\\' || is_hidden_character(static_cast<char32_t>(c)) ||
        is_unicode_white_space(static_cast<std::uint32_t>(c)))
      return true;
  }
  return false;
}

std::string shown_word(std::string_view text) { return needs_quotes(text) ? quoted_text(text) : std::string(text); }

}  // namespace

std::string plain_command_line(std::string_view program, const std::vector<std::string>& args) {
  // Word borders are lost here: the one argument "a b" and the two arguments "a" and "b" give the
  // same line.
  std::string line(program);
  for (const std::string& arg : args) line.append(" ").append(arg);
  return line;
}

std::string shown_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = shown_word(program);
  for (const std::string& arg : args) line.append(" ").append(shown_word(arg));
  return line;
}

std::string quoted_list_text(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) list += ", ";
    list += quoted_text(texts[i]);
  }
  return list + "]";
}

}  // namespace tessarune
