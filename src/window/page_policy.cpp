#include "window/page_policy.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace tessarune {
namespace {

// The CSP source expression of a script text: 'sha256-<base64 of its digest>'.
std::string hash_source(std::string_view script) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  int length = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)) +
         "'";
}

// The hash sources of the inline scripts (those without a src attribute) of the
// program's own shell page, each preceded by a blank.
std::string inline_script_hashes(std::string_view html) {
  static constexpr std::string_view kOpen = "<script";
  static constexpr std::string_view kClose = "</script>";
  std::string hashes;
  for (std::size_t at = html.find(kOpen); at != std::string_view::npos; at = html.find(kOpen, at)) {
    std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) break;
    std::size_t close = html.find(kClose, tag_end);
    if (close == std::string_view::npos) break;
    std::string_view tag = html.substr(at, tag_end - at);
    if (tag.find(" src=") == std::string_view::npos) {
      hashes += ' ';
      hashes += hash_source(html.substr(tag_end + 1, close - tag_end - 1));
    }
    at = close + kClose.size();
  }
  return hashes;
}

}  // namespace

std::string page_content_security_policy(std::string_view index_html) {
  return "default-src 'self'; script-src 'self'" + inline_script_hashes(index_html) +
         "; style-src 'self'; img-src 'self'; font-src 'self'; connect-src 'self'; frame-src 'self'; "
         "object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace tessarune
