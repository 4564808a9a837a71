#pragma once
// Credential redaction of the texts kept as memories and of the texts a context
// bundle hands to the agent: the harness's one rule (secret_redaction.h), each
// credential marker and its value replaced by "[REDACTED]", with no length cap and
// no record of the replacement. Neither call fails.

#include <string>
#include <string_view>

namespace tessarune {

// A memory's content, key, tags and archive reason, before they are stored, and the
// key an approval prompt shows.
std::string redact_memory_content(std::string_view text);

// A text placed into a context bundle section.
std::string redact_context_text(std::string_view text);

}  // namespace tessarune
