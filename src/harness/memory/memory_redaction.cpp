/*
 * Hands each text to the shared marker redaction and returns just the redacted text of its result.
 */
#include "harness/memory/memory_redaction.h"

#include "harness/events/secret_redaction.h"

namespace tessarune {

std::string redact_memory_content(std::string_view text) { return redact_credential_markers(text).text; }

std::string redact_context_text(std::string_view text) { return redact_credential_markers(text).text; }

}  // namespace tessarune
