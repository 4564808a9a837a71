#include "mutation/mutation_policy.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "mutation/read_policy.h"
#include "platform/canonical_path.h"
#include "records/ascii_case.h"
#include "records/json/utf8.h"

namespace tessarune {

Result<void> mutation_file_policy(const std::filesystem::path& path, const ProtectedLocations& protected_places) {
  // A missing name, or one that is not UTF-8, counts as the empty name.
  std::optional<std::string> final_name = final_name_of(path);
  const std::string name = final_name && is_valid_utf8(*final_name) ? *final_name : std::string();
  if (is_sensitive_file_name(ascii_lowercase(name)) || protected_places.covers(path))
    return fail("SENSITIVE_FILE_BLOCKED", "Sensitive file type is blocked by policy");
  if (!is_extension_exempt_name(name)) {
    std::optional<std::string> extension = lower_extension_of(path);
    if (!extension) return fail("UNSUPPORTED_FILE_TYPE", "Extensionless files are blocked for mutation");
    if (!is_text_extension(*extension))
      return fail("UNSUPPORTED_FILE_TYPE", "Unsupported file extension '." + *extension + "'");
  }
  // The link itself, not what it points to; a path that cannot be examined is no link.
  struct stat status {};
  if (!path_holds_nul(path) && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
    return fail("SYMLINK_MUTATION_BLOCKED", "Direct mutation of symlinks is blocked");
  return {};
}

}  // namespace tessarune
