#include "harness/events/secret_redaction.h"

#include <array>

#include "harness/events/private_key_blocks.h"
#include "records/json/utf8.h"
#include "secrets/output_secrets.h"

namespace tessarune {
namespace {

// Applied in this order, each in one left-to-right scan over the text the earlier
// markers left behind. GitHub's tokens of every kind (personal, OAuth, user-to-server,
// server-to-server, refresh, fine-grained) lead.
constexpr std::array<std::string_view, 18> kCredentialMarkers = {
    "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", "sk-", "xoxb-", "xoxp-",
    "sq0csp-", "access_token=", "api_key=", "apikey=", "secret=", "password=", "passwd=", "Bearer ", "Basic ",
};

constexpr std::size_t kStoredTextBytes = 1000;
constexpr std::size_t kStoredTextCharacters = 997;
constexpr std::string_view kEllipsis = "...";

bool ends_value(std::string_view text, std::size_t i) {
  switch (text[i]) {
    case '"':
    case '\'':
    case ',':
    case ';':
    case '&': return true;
    default: return unicode_white_space_at(text, i);
  }
}

// The end of the secret value that starts at `i`: the first terminator, or the end.
std::size_t value_end(std::string_view text, std::size_t i) {
  while (i < text.size() && !ends_value(text, i)) i += utf8_character_length_at(text, i);
  return i;
}

std::string keep_first_characters(std::string text, std::size_t characters) {
  text.resize(utf8_prefix_length(text, characters));
  text += kEllipsis;
  return text;
}

bool redact_marked_values(std::string& text) {
  bool replaced = false;
  for (std::string_view marker : kCredentialMarkers) {
    std::size_t at = text.find(marker);
    while (at != std::string::npos) {
      const std::size_t end = value_end(text, at + marker.size());
      text.replace(at, end - at, kRedactedText);
      replaced = true;
      at = text.find(marker, at + kRedactedText.size());
    }
  }
  return replaced;
}

}  // namespace

RedactedText redact_credential_markers(std::string_view text) {
  // The user's token, once this process knows it, in each of its forms; then whole
  // private keys, whose lines would otherwise leave all but a marker's reach; then the
  // markers.
  RedactedText out{redact_known_output_secrets(text), false};
  out.applied = out.text != text;
  // A marker's value can run through the dashes that end a BEGIN line's label, and a
  // removed key block joins the BEGIN line before it to the text after it: either can
  // leave a BEGIN line that now names a private key. Repeated until nothing changes, so
  // that a stored text redacted again stays as it is. Each repeat after the first only
  // shortens the text (a replacement's brackets never complete a marker).
  while (true) {
    const bool blocks = redact_private_key_blocks(out.text);
    const bool markers = redact_marked_values(out.text);
    if (!blocks && !markers) break;
    out.applied = true;
  }
  return out;
}

RedactedText redact_secrets(std::string_view text) {
  RedactedText out = redact_credential_markers(text);
  // A text of few, wide characters keeps them all: cutting "after" its last character
  // would only append "...", and once more at every later pass.
  if (out.text.size() > kStoredTextBytes && utf8_character_count(out.text) > kStoredTextCharacters)
    out.text = keep_first_characters(std::move(out.text), kStoredTextCharacters);
  return out;
}

std::string cut_to_characters(std::string text, std::size_t limit) {
  // Only a text of more than `limit` bytes can hold more than `limit` characters.
  if (text.size() <= limit || utf8_character_count(text) <= limit) return text;
  return keep_first_characters(std::move(text), limit < kEllipsis.size() ? 0 : limit - kEllipsis.size());
}

std::string sanitize_task_text(std::string_view text, std::size_t limit) {
  return cut_to_characters(redact_secrets(text).text, limit);
}

}  // namespace tessarune
