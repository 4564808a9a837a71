#include "execution/sensitive_arguments.h"

#include <array>
#include <string>

#include "records/ascii_text.h"

namespace tessarune {

bool is_sensitive_path_argument(std::string_view text) {
  // "/proc/" too: a process's environment and open files (/proc/self/environ) would
  // show the token a run was handed.
  static constexpr std::array<std::string_view, 7> kSensitive = {".ssh", ".aws", ".gnupg", "/etc/", ".env",
                                                                 ".git-credentials", "/proc/"};
  const std::string lowered = ascii_lower(text);
  for (std::string_view place : kSensitive)
    if (lowered.find(place) != std::string::npos) return true;
  return false;
}

}  // namespace tessarune
