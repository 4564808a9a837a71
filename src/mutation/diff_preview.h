#pragma once
// The line preview of a file change that the user sees before approving it, and
// its counts, which the change record keeps. A greedy walk, not a minimal diff:
// what it shows and counts must stay exactly as described below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessarune {

inline constexpr std::size_t kDiffPreviewLineLimit = 500;
inline constexpr std::string_view kDiffTruncatedLine = "... [Diff truncated: exceeded 500 lines] ...";

struct DiffPreview {
  std::string text;  // lines joined by line feeds, no final one
  std::uint64_t added_lines = 0;
  std::uint64_t removed_lines = 0;

  bool operator==(const DiffPreview&) const = default;
};

// Lines end at a line feed (a carriage return just before it goes with it; a final
// line feed starts no further line). Walking both line lists: equal lines are kept
// ("  "); else an old line is removed ("- ") when the new lines are used up or the
// current new line appears among the remaining old ones; else the new line is added
// ("+ "). After 500 lines, one truncation line ends the preview; the counts cover
// the emitted lines only. Costs time linear in the texts' sizes.
DiffPreview build_diff_preview(std::string_view old_text, std::string_view new_text);

}  // namespace tessarune
