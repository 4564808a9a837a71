/*
 * Decodes UTF-8 through ICU one code point at a time to trim and split text, and lower-cases whole
 * strings. Both trimming functions share one template and differ only in the test for what to
 * keep. Trimmed and split results are views into the caller's bytes, so that text must outlive
 * them. Sizes are narrowed to 32 bits for ICU, so a text's length must fit in an int32_t.
 */
#include "harness/context_builder/unicode_words.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tessarune {
namespace {

// The code point at byte `at`, and the offset after it; an ill-formed byte reads as U+FFFD.
UChar32 next_code_point(std::string_view text, std::size_t& at) {
  UChar32 c = 0;
  auto offset = static_cast<std::int32_t>(at);
  // The macro moves offset forward by at least one byte even on ill-formed input, so loops over a
  // text end. The caller makes sure that `at` is below the size.
  U8_NEXT_OR_FFFD(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()),
                  c);
  at = static_cast<std::size_t>(offset);
  return c;
}

// The code point that ends at byte `end`, and the offset where it starts.
UChar32 previous_code_point(std::string_view text, std::size_t& end) {
  UChar32 c = 0;
  auto offset = static_cast<std::int32_t>(end);
  U8_PREV_OR_FFFD(reinterpret_cast<const std::uint8_t*>(text.data()), 0, offset, c);
  end = static_cast<std::size_t>(offset);
  return c;
}

bool is_space(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

bool is_alphanumeric(UChar32 c) {
  // Numbers beyond the decimal digits count too: a one-half sign is in the "other number"
  // category.
  if (u_isUAlphabetic(c) != 0) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

template <class Keep>
std::string_view trim_by(std::string_view text, Keep keep) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (keep(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // If nothing is kept, begin has already reached the end, so this loop is skipped and the view is
  // empty.
  while (end > begin) {
    std::size_t previous = end;
    if (keep(previous_code_point(text, previous))) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules, for
  // example, lower "I" differently.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  return trim_by(text, [](UChar32 c) { return !is_space(c); });
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    // For " ab  c" the words are bytes 1 to 3 and, after the loop, byte 5; the second space of the
    // pair finds no open word and adds nothing.
    const std::size_t here = at;
    const bool space = is_space(next_code_point(text, at));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, here - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = here;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string_view strip_non_alphanumeric(std::string_view word) { return trim_by(word, is_alphanumeric); }

}  // namespace tessarune
