#pragma once

#include <string>
#include <string_view>

namespace tessarune {

// Standard Base64 (RFC 4648 alphabet, "=" padding); the empty input gives "".
std::string encode_base64(std::string_view bytes);

}  // namespace tessarune
