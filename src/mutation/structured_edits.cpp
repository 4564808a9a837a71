/*
 * Replaces text edit by edit in a working copy, counting the matches of each edit before changing
 * anything for it. The copy is returned only when every edit has passed, so a failure yields no
 * partly edited text.
 */
#include "mutation/structured_edits.h"

#include <cstdint>

namespace tessarune {
namespace {

std::string edit_label(std::size_t index) { return "Edit #" + std::to_string(index); }

// Where each non-overlapping occurrence starts, scanning on after each match's end.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view needle) {
  std::vector<std::size_t> found;
  // Searching "aaa" for "aa" finds only position 0, since the next search starts at 2. The needle
  // must not be empty: the position would never advance and the loop would not end.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    found.push_back(at);
  return found;
}

}  // namespace

Result<std::string> apply_structured_edits(std::string_view content, const std::vector<StructuredEdit>& edits) {
  std::string text(content);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const StructuredEdit& edit = edits[i];
    if (edit.old_text.empty()) return fail("PATCH_CONFLICT", edit_label(i) + " old_text cannot be empty");
    const std::vector<std::size_t> found = occurrences(text, edit.old_text);
    // This comes before the count check, so an edit that expects 0 occurrences fails here too when
    // there are none.
    if (found.empty()) return fail("PATCH_CONFLICT", edit_label(i) + " target string not found in file content");
    const std::uint64_t expected = edit.expected_occurrences.value_or(1);
    if (found.size() != expected)
      return fail("PATCH_AMBIGUOUS", edit_label(i) + " found " + std::to_string(found.size()) +
                                         " occurrences of target string, expected " + std::to_string(expected));
    std::string next;
    next.reserve(text.size() + found.size() * edit.new_text.size());
    std::size_t from = 0;
    // Replacing "-" by "+" in "a-b-c" finds 1 and 3: "a+" is written, then "b+", and the tail from
    // position 4 adds "c".
    for (std::size_t at : found) {
      next.append(text, from, at - from);
      next.append(edit.new_text);
      from = at + edit.old_text.size();
    }
    next.append(text, from, std::string::npos);
    text = std::move(next);
  }
  return text;
}

}  // namespace tessarune
