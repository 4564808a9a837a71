#include "harness/unix_time_text.h"

#include <chrono>

namespace tessarune {

std::string current_unix_seconds_text() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace tessarune
