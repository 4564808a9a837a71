/*
 * Scans a text from left to right for BEGIN lines and replaces each private key block in place.
 * redact_credential_markers repeats this pass together with its marker pass until both return
 * false, so true has to mean that the text was really changed.
 */
#include "harness/events/private_key_blocks.h"

#include <optional>
#include <string_view>

#include "harness/events/secret_redaction.h"

namespace tessarune {
namespace {

constexpr std::string_view kKeyBlockBegin = "-----BEGIN ";
constexpr std::string_view kKeyBlockEnd = "-----END ";
constexpr std::string_view kKeyBlockDashes = "-----";
constexpr std::string_view kPrivateKeyWords = "PRIVATE KEY";

// The label of the BEGIN line at `at`, when it names a private key.
std::optional<std::string_view> private_key_label(std::string_view text, std::size_t at) {
  const std::size_t start = at + kKeyBlockBegin.size();
  const std::size_t close = text.find(kKeyBlockDashes, start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view label = text.substr(start, close - start);
  // A label must end on its own line, and "CERTIFICATE" or "PUBLIC KEY" blocks stay as they are.
  if (label.find('\n') != std::string_view::npos || label.find(kPrivateKeyWords) == std::string_view::npos)
    return std::nullopt;
  return label;
}

}  // namespace

bool redact_private_key_blocks(std::string& text) {
  bool replaced = false;
  for (std::size_t at = text.find(kKeyBlockBegin); at != std::string::npos; at = text.find(kKeyBlockBegin, at)) {
    const std::optional<std::string_view> label = private_key_label(text, at);
    if (!label) {
      at += kKeyBlockBegin.size();
      continue;
    }
    // Copied out of the label, which is a view into text and no longer valid after the replace
    // below. An END line with another label does not close the block.
    const std::string end_line = std::string(kKeyBlockEnd) + std::string(*label) + std::string(kKeyBlockDashes);
    const std::size_t end = text.find(end_line, at + kKeyBlockBegin.size() + label->size() + kKeyBlockDashes.size());
    const std::size_t stop = end == std::string::npos ? text.size() : end + end_line.size();
    text.replace(at, stop - at, kRedactedText);
    at += kRedactedText.size();
    replaced = true;
  }
  return replaced;
}

}  // namespace tessarune
