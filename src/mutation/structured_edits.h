#pragma once
// patch_file's edits: exact text replacements, each of which must match the
// current text a stated number of times, so an edit written against an outdated
// view of the file fails instead of landing in the wrong place. Works in memory.

#include <string>
#include <string_view>
#include <vector>

#include "records/result.h"
#include "records/tool_results.h"

namespace tessarune {

// Applies the edits in order, each to the text the ones before it left. The first
// failing edit (counted from 0) ends the call: "PATCH_CONFLICT: Edit #<i> old_text
// cannot be empty", "PATCH_CONFLICT: Edit #<i> target string not found in file
// content", "PATCH_AMBIGUOUS: Edit #<i> found <n> occurrences of target string,
// expected <m>". Occurrences never overlap; replacement text is not scanned again.
Result<std::string> apply_structured_edits(std::string_view content, const std::vector<StructuredEdit>& edits);

}  // namespace tessarune
