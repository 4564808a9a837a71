#pragma once
// Private keys in free text: a block from a "-----BEGIN <label>-----" line whose
// label names a private key ("RSA PRIVATE KEY", "OPENSSH PRIVATE KEY", "PGP PRIVATE
// KEY BLOCK", ...) to its "-----END <label>-----" line becomes "[REDACTED]" whole; a
// block without its END line runs to the end of the text.

#include <string>

namespace tessarune {

// Replaces every private key block of `text` in place; true when one was replaced.
bool redact_private_key_blocks(std::string& text);

}  // namespace tessarune
