/*
 * Checks the form of a change id and builds per-change file paths from one.
 */
#include "mutation/change_history_files.h"

#include <string>

namespace tessarune {

bool is_change_id(std::string_view text) {
  if (!text.starts_with(kChangeIdPrefix)) return false;
  std::string_view digits = text.substr(kChangeIdPrefix.size());
  if (digits.size() != 32) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Does not check the id itself: one holding a separator could lead out of history_dir.
std::filesystem::path change_file_path(const std::filesystem::path& history_dir, std::string_view change_id,
                                       std::string_view suffix) {
  std::string name(change_id);
  name.append(suffix);
  return history_dir / name;
}

}  // namespace tessarune
