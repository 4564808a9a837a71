#pragma once

#include <string>
#include <string_view>

#include "records/json/utf8.h"

namespace tessarune {

// The code part of a failure text: what comes before its first ":", trimmed (the
// whole text when there is no ":").
inline std::string error_code_part(std::string_view error) {
  return std::string(trim_unicode_white_space(error.substr(0, error.find(':'))));
}

}  // namespace tessarune
