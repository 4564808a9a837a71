#pragma once
// Harness text timestamps: whole Unix seconds in decimal digits, "0" for a clock
// that reads earlier than 1970.

#include <string>

namespace tessarune {

std::string current_unix_seconds_text();

}  // namespace tessarune
