/*
 * Encodes three bytes at a time into four characters, highest bits first, and pads a remainder of
 * one or two bytes to a full group.
 */
#include "execution/base64.h"

#include <cstdint>

namespace tessarune {

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from turning negative where char is signed. "Man" gives
    // 0x4D616E, read six bits at a time as 19, 22, 5 and 46: "TWFu".
    const std::uint32_t block = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kAlphabet[(block >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The absent bytes count as zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
    std::uint32_t block = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) block |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    encoded += kAlphabet[(block >> 18) & 0x3F];
    encoded += kAlphabet[(block >> 12) & 0x3F];
    encoded += rest == 2 ? kAlphabet[(block >> 6) & 0x3F] : '=';
    encoded += '=';
  }
  return encoded;
}

}  // namespace tessarune
