#include "platform/host_name.h"

#include <unistd.h>

#include <climits>
#include <cstring>

namespace tessarune {

std::optional<std::string> machine_host_name() {
  // HOST_NAME_MAX excludes the terminating zero; one more byte keeps room for it
  // even when the name fills the whole limit.
  char buffer[HOST_NAME_MAX + 2] = {};
  if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

}  // namespace tessarune
