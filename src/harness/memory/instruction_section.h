#pragma once
// The "Instruction Guidelines" section of a context bundle: the workspace's
// instruction documents that made it into the bundle, each as a fenced Markdown
// block under its path, redacted as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/context_bundle_records.h"

namespace tessarune {

// One of the workspace's instruction files as the context builder read it.
struct InstructionDocument {
  // The reference as stored in the workspace record (relative to its root).
  std::string path;
  // False for a file that was missing or unreadable, or that the budget left out.
  bool included = false;
  // Why it is not included ("FILE_MISSING", "FILE_UNREADABLE", "BUDGET_EXCLUDED").
  std::optional<std::string> reason_code;
  std::vector<std::string> kept_lines;
  std::uint64_t total_lines = 0;
  // The kept lines stop short of the file's total_lines.
  bool truncated = false;
};

// None when no document is included. Otherwise one block per included document, in
// list order:
//   #### `<path>`
//   ```markdown
//   <kept lines joined by line feeds>
//   ```
//   *(Truncated from <total_lines> lines)*     (only for a cut document)
// passed through redact_context_text; the token estimate is the character count / 4
// rounded up and the byte count is the UTF-8 length, both after redaction.
std::optional<ContextSection> build_instruction_section(const std::vector<InstructionDocument>& documents);

}  // namespace tessarune
