#include "records/json/utf8.h"

#include <cstdint>
#include <cstring>

namespace tessarune {
namespace {

struct Sequence {
  bool valid;
  std::size_t length;  // bytes of the sequence, or of its maximal ill-formed part
};

// Reads the sequence starting at `i`. An ill-formed one covers its lead byte and the
// continuation bytes that were still possible (the "maximal subpart"), at least one byte.
Sequence read_sequence(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {true, 1};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) return {false, k};
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (byte(i + k) < min || byte(i + k) > max) return {false, k};
  }
  return {true, n};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  // ASCII runs, eight bytes at a time.
  while (i + 8 <= bytes.size()) {
    std::uint64_t block;
    std::memcpy(&block, bytes.data() + i, 8);
    if (block & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Sequence seq = read_sequence(bytes, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    Sequence seq = read_sequence(bytes, i);
    if (seq.valid)
      out.append(bytes.substr(i, seq.length));
    else
      out += "\xEF\xBF\xBD";
    i += seq.length;
  }
  return out;
}

bool is_unicode_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

namespace {

// The code point of the well-formed sequence of `length` bytes at `text[i]`.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::uint32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return cp;
}

// Whether a well-formed white-space character stands at `text[i]`; its length in `length`.
bool white_space_at(std::string_view text, std::size_t i, std::size_t& length) {
  Sequence seq = read_sequence(text, i);
  length = seq.length;
  return seq.valid && is_unicode_white_space(decode_at(text, i, seq.length));
}

}  // namespace

std::size_t utf8_character_length_at(std::string_view text, std::size_t i) { return read_sequence(text, i).length; }

bool unicode_white_space_at(std::string_view text, std::size_t i) {
  std::size_t length = 0;
  return white_space_at(text, i, length);
}

std::size_t utf8_character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += read_sequence(text, i).length) ++count;
  return count;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t characters) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < characters && i < text.size(); ++n) i += read_sequence(text, i).length;
  return i;
}

// Ill-formed bytes are never white space, so trimming stops at them.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && white_space_at(text, 0, length)) text.remove_prefix(length);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!white_space_at(text, start, length) || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace tessarune
