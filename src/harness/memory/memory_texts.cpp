/*
 * Prepares memory texts, tags and confidence for storage, with tags going through the same text
 * routine as other texts.
 */
#include "harness/memory/memory_texts.h"

#include <algorithm>
#include <cmath>

#include "harness/memory/memory_redaction.h"
#include "records/json/utf8.h"

namespace tessarune {

std::string normalize_memory_text(std::string_view text, std::size_t limit) {
  std::string kept = redact_memory_content(trim_unicode_white_space(text));
  // The byte test is a cheap first check: 40 two-byte characters take 80 bytes and enter here at
  // limit 40, yet lose nothing.
  if (kept.size() > limit) kept.resize(utf8_prefix_length(kept, limit));
  return kept;
}

std::vector<std::string> normalize_memory_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  const std::size_t looked_at = std::min(tags.size(), kMemoryTagCount);
  for (std::size_t i = 0; i < looked_at; ++i) {
    std::string tag = normalize_memory_text(tags[i], kMemoryTagLimit);
    if (!tag.empty()) kept.push_back(std::move(tag));
  }
  return kept;
}

double normalize_memory_confidence(std::optional<double> confidence) {
  // NaN is caught first because it compares false with both bounds and std::clamp would hand it
  // back.
  if (!confidence || std::isnan(*confidence)) return 1.0;
  return std::clamp(*confidence, 0.0, 1.0);
}

std::string in_single_quotes(std::string_view text) { return "'" + std::string(text) + "'"; }

}  // namespace tessarune
