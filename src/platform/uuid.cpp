/*
 * Fills 16 bytes from getrandom, stamps the version and variant into them and prints them; the
 * hyphen-free form is cut from that same text.
 */
#include "platform/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace tessarune {

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  // The masks keep the remaining random bits: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
  // becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

Result<std::string> random_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A call may deliver fewer bytes than asked, so each round requests only the rest.
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("RANDOM_SOURCE_UNAVAILABLE", std::string("Cannot read random bytes: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return format_uuid_v4(bytes);
}

Result<std::string> random_uuid_v4_hex() {
  std::string text = TRY(random_uuid_v4());
  std::erase(text, '-');
  return text;
}

}  // namespace tessarune
