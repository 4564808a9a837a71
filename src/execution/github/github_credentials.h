#pragma once
// The forms in which a GitHub token that this system handed to a program may come
// back in its output, with the markers that replace them: the Base64 of git's
// authorization pair, the Base64 of the token, and the token itself, in this order
// (the pair's Base64 ends with the token's, so it must go first).

#include <string>
#include <string_view>
#include <vector>

#include "secrets/output_redaction.h"

namespace tessarune {

// The forms of the trimmed token; none for a token shorter than 8 bytes.
std::vector<SecretForm> github_credential_forms(std::string_view token);

// `text` with every form of each token replaced, token by token in list order.
std::string redact_github_credentials(std::string_view text, const std::vector<std::string>& tokens);

}  // namespace tessarune
