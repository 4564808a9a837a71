#pragma once
// Reading a workspace's instruction documents for a context bundle: each reference
// of the workspace record, joined to its root, must resolve inside the Allowed
// Roots (and outside the product's own folders) to a regular file. The file is
// opened by its canonical path without following a link and checked on the opened
// descriptor; only its first bytes are read (enough for the 40 lines a bundle keeps),
// never the whole of a large file.

#include <cstddef>
#include <string>
#include <vector>

#include "harness/memory/instruction_section.h"
#include "records/workspace_records.h"

namespace tessarune {

inline constexpr std::size_t kInstructionDocumentLines = 40;
// The most bytes read of one document. A longer file counts as cut, and its total
// line count is that of the bytes read.
inline constexpr std::size_t kInstructionDocumentByteCap = 256 * 1024;

// One document per reference, in order: read (its first 40 lines), or not read with
// the reason "FILE_MISSING" (unresolvable, outside the roots, not a regular file) or
// "FILE_UNREADABLE" (a read failure or bytes that are not UTF-8).
std::vector<InstructionDocument> read_instruction_documents(const WorkspaceRecord& workspace,
                                                            const std::vector<std::string>& allowed_roots);

// The document made from text already read: its lines, the first `kInstructionDocumentLines`
// kept. `cut_short` tells that the text stops before the end of the file.
InstructionDocument instruction_document_from_text(std::string path, std::string_view text, bool cut_short);

}  // namespace tessarune
