// Fuzzes the credential redaction of stored harness texts: any text, well-formed or
// not, must come back without a crash; well-formed UTF-8 stays well-formed, the
// stored-text cap and the task-text limits hold, and no character is split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "harness/events/secret_redaction.h"
#include "records/json/utf8.h"

namespace {

using namespace tessarune;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool well_formed = is_valid_utf8(text);

  const RedactedText redacted = redact_secrets(text);
  if (well_formed) require(is_valid_utf8(redacted.text));
  // Within 1000 bytes, or cut to 1000 characters at most; a second pass changes nothing.
  if (redacted.text.size() > 1000) require(utf8_character_count(redacted.text) <= 1000);
  require(redact_secrets(redacted.text).text == redacted.text);
  if (!redacted.applied) require(redact_credential_markers(text).text == text);

  for (std::size_t limit : {std::size_t{200}, std::size_t{500}, std::size_t{2000}}) {
    const std::string sanitized = sanitize_task_text(text, limit);
    require(utf8_character_count(sanitized) <= limit);
    if (well_formed) require(is_valid_utf8(sanitized));
    require(sanitize_task_text(sanitized, limit) == sanitized);
  }
  return 0;
}
