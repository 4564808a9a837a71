/*
 * Lists the written forms a GitHub token can take, plain and Base64, and replaces them in text
 * with markers.
 */
#include "execution/github/github_credentials.h"

#include "execution/base64.h"
#include "records/json/utf8.h"

namespace tessarune {

std::vector<SecretForm> github_credential_forms(std::string_view token) {
  const std::string trimmed(trim_unicode_white_space(token));
  // A very short string could match ordinary text, so below 8 bytes after trimming nothing is
  // redacted.
  if (trimmed.size() < 8) return {};
  return {{encode_base64("x-access-token:" + trimmed), "[REDACTED_GITHUB_AUTH_HEADER]"},
          {encode_base64(trimmed), "[REDACTED_GITHUB_TOKEN_BASE64]"},
          {trimmed, "[REDACTED_GITHUB_TOKEN]"}};
}

std::string redact_github_credentials(std::string_view text, const std::vector<std::string>& tokens) {
  std::string result(text);
  for (const std::string& token : tokens) result = redact_secret_forms(result, github_credential_forms(token));
  return result;
}

}  // namespace tessarune
