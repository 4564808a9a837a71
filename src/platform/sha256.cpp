/*
 * Hashes a memory buffer in one OpenSSL call, or an open file block by block, and prints both
 * digests through the same hex helper. Failures take two routes: a failed OpenSSL call gives an
 * empty string, while a failed read gives an error Result, so a caller of the file variant can
 * meet either.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace tessarune {
namespace {

using Digest = std::array<unsigned char, EVP_MAX_MD_SIZE>;

// The array has room for OpenSSL's largest digest, so length (32 for SHA-256) tells how many bytes
// count.
std::string hex_of(const Digest& digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xf];
  }
  return hex;
}

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string sha256_hex(std::string_view data) {
  Digest digest{};
  unsigned int length = 0;
  // EVP_Digest only fails when the library cannot allocate; an empty digest then
  // matches no stored one.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return hex_of(digest, length);
}

Result<std::string> sha256_hex_of_file(int fd) {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  // As above: only an allocation fails, and the empty digest matches nothing.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::string();
  std::vector<unsigned char> block(1 << 20);
  for (off_t offset = 0;;) {
    const ssize_t count = ::pread(fd, block.data(), block.size(), offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(std::strerror(errno));
    if (count == 0) break;
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count)) != 1) return std::string();
    // Advancing by the count really read keeps a short read from leaving a gap; a count of zero
    // marks the end.
    offset += count;
  }
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::string();
  return hex_of(digest, length);
}

}  // namespace tessarune
