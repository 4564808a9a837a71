#include "platform/process_secrecy.h"

#include <sys/prctl.h>
#include <unistd.h>  // environ

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace tessarune {

std::optional<std::string> take_environment_variable(const char* name) {
  const std::string_view wanted(name);
  std::optional<std::string> value;
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() <= wanted.size() || !text.starts_with(wanted) || text[wanted.size()] != '=') continue;
    if (!value) value = std::string(text.substr(wanted.size() + 1));
    entries.push_back(*entry);
  }
  if (entries.empty()) return std::nullopt;
  unsetenv(name);
  // The strings themselves stay where they were (at start-up: the block the kernel
  // shows as the process's environment); only their bytes can be taken back.
  for (char* entry : entries) std::memset(entry, 0, std::strlen(entry));
  return value;
}

void make_process_undumpable() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace tessarune
