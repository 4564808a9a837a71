/*
 * Turns two texts into a line-by-line preview with counts of added and removed lines. Both texts
 * are split into views, the old lines are indexed by last position, and one forward walk over both
 * lists emits kept, removed and added lines. The views point into the caller's texts, which must
 * outlive the call.
 */
#include "mutation/diff_preview.h"

#include <unordered_map>
#include <vector>

namespace tessarune {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    // "a\r\n" and "a\n" therefore compare equal, while an unterminated last line keeps its
    // carriage return.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

DiffPreview build_diff_preview(std::string_view old_text, std::string_view new_text) {
  const std::vector<std::string_view> old_lines = split_lines(old_text);
  const std::vector<std::string_view> new_lines = split_lines(new_text);
  // A new line appears among the old lines from i onwards exactly when its last
  // position among them is i or later: one lookup instead of a scan.
  std::unordered_map<std::string_view, std::size_t> last_old_position;
  last_old_position.reserve(old_lines.size());
  for (std::size_t k = 0; k < old_lines.size(); ++k) last_old_position[old_lines[k]] = k;

  DiffPreview preview;
  std::size_t emitted = 0;
  auto emit = [&](std::string_view prefix, std::string_view line) {
    if (emitted > 0) preview.text.push_back('\n');
    preview.text.append(prefix).append(line);
    ++emitted;
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < old_lines.size() || j < new_lines.size()) {
    // Tested only while lines remain, so exactly 500 lines get no truncation line.
    if (emitted == kDiffPreviewLineLimit) {
      emit("", kDiffTruncatedLine);
      break;
    }
    const bool old_left = i < old_lines.size();
    const bool new_left = j < new_lines.size();
    if (old_left && new_left && old_lines[i] == new_lines[j]) {
      emit("  ", old_lines[i]);
      ++i;
      ++j;
      continue;
    }
    bool remove = false;
    if (old_left) {
      if (!new_left) {
        remove = true;
      } else {
        auto found = last_old_position.find(new_lines[j]);
        // Old A B C against new A C D: at B, C's last position 2 is not below i = 1, so B is
        // removed, C kept and D added.
        remove = found != last_old_position.end() && found->second >= i;
      }
    }
    if (remove) {
      emit("- ", old_lines[i]);
      ++preview.removed_lines;
      ++i;
    } else {
      emit("+ ", new_lines[j]);
      ++preview.added_lines;
      ++j;
    }
  }
  return preview;
}

}  // namespace tessarune
