/*
 * Loads the instruction documents a workspace refers to, giving one result per reference whether
 * or not it could be read. Each reference is first resolved and checked for its location, then
 * opened, read up to a byte cap, checked as UTF-8 and split into lines. A failure at any step
 * becomes a reason code on that document, so one bad reference does not stop the others.
 */
#include "harness/context_builder/instruction_documents.h"


#include <filesystem>
#include <optional>

#include "harness/context_builder/context_text.h"
#include "mutation/allowed_roots.h"
#include "mutation/protected_locations.h"
#include "platform/canonical_path.h"
#include "platform/regular_file.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

InstructionDocument not_read(std::string path, std::string reason) {
  InstructionDocument document;
  document.path = std::move(path);
  document.reason_code = std::move(reason);
  return document;
}

// The text cut back to the last whole character, for a read that stopped at the cap.
std::string_view without_partial_character(std::string_view text) {
  // Walks back over at most four bytes, the longest UTF-8 sequence, to find the last lead byte. If
  // a three-byte character was cut after two bytes, the walk passes one continuation byte, finds a
  // lead that needs 3 but has 2, and drops both.
  std::size_t start = text.size();
  for (std::size_t back = 0; back < 4 && start > 0; ++back) {
    const auto byte = static_cast<unsigned char>(text[start - 1]);
    if ((byte & 0xC0) != 0x80) {
      // A lead byte: keep its sequence only when it is complete.
      const std::size_t need = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return text.size() - (start - 1) >= need ? text : text.substr(0, start - 1);
    }
    --start;
  }
  // Reached for empty text or when no lead byte was found. Such stray continuation bytes are left
  // for the UTF-8 check to reject.
  return text;
}

// The canonical file the reference names, when it is a regular file inside the roots.
std::optional<fs::path> locate_document(const WorkspaceRecord& workspace, const std::string& reference,
                                        const std::vector<fs::path>& roots,
                                        const ProtectedLocations& protected_places) {
  // An absolute reference replaces the root in this join, and a relative one may climb out of it.
  // The location checks therefore work on the resolved path.
  Result<fs::path> canonical = canonicalize_path(fs::path(workspace.canonical_root) / reference);
  if (!canonical) return std::nullopt;
  if (!find_containing_root(*canonical, roots) || protected_places.covers(*canonical)) return std::nullopt;
  // The overload with an error code does not throw; a failed lookup simply does not count as a
  // regular file.
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(*canonical, error))) return std::nullopt;
  return *canonical;
}

InstructionDocument read_document(const fs::path& canonical, std::string reference) {
  // The canonical path holds no link, so a link found now was planted since: refuse it.
  Result<RegularFile> file = open_regular_file(canonical, LinkPolicy::refuse);
  if (!file) {
    if (file.error() == kNotARegularFile) return not_read(std::move(reference), "FILE_MISSING");
    return not_read(std::move(reference), "FILE_UNREADABLE");
  }
  // One byte beyond the cap is requested so that a file of exactly the cap size is not mistaken
  // for a longer one.
  Result<std::string> bytes = file->read_at_most(kInstructionDocumentByteCap + 1);
  if (!bytes) return not_read(std::move(reference), "FILE_UNREADABLE");
  const bool cut_short = bytes->size() > kInstructionDocumentByteCap;
  std::string_view text = *bytes;
  // The cut must come before the UTF-8 check, or a character split at the cap would make a valid
  // file unreadable.
  if (cut_short) text = without_partial_character(text.substr(0, kInstructionDocumentByteCap));
  if (!is_valid_utf8(text)) return not_read(std::move(reference), "FILE_UNREADABLE");
  return instruction_document_from_text(std::move(reference), text, cut_short);
}

}  // namespace

InstructionDocument instruction_document_from_text(std::string path, std::string_view text, bool cut_short) {
  const std::vector<std::string_view> lines = split_context_lines(text);
  InstructionDocument document;
  document.path = std::move(path);
  document.included = true;
  document.total_lines = lines.size();
  const std::size_t kept = std::min(lines.size(), kInstructionDocumentLines);
  for (std::size_t i = 0; i < kept; ++i) document.kept_lines.emplace_back(lines[i]);
  // A text of 45 lines keeps 40 and is marked truncated with a total of 45; one of exactly 40
  // lines is not, unless the read was cut short.
  document.truncated = cut_short || lines.size() > kInstructionDocumentLines;
  return document;
}

std::vector<InstructionDocument> read_instruction_documents(const WorkspaceRecord& workspace,
                                                            const std::vector<std::string>& allowed_roots) {
  const std::vector<fs::path> roots = canonicalize_roots(allowed_roots);
  const ProtectedLocations protected_places = ProtectedLocations::of_current_user();
  std::vector<InstructionDocument> documents;
  for (const std::string& reference : workspace.instruction_refs) {
    const std::optional<fs::path> canonical = locate_document(workspace, reference, roots, protected_places);
    if (!canonical) documents.push_back(not_read(reference, "FILE_MISSING"));
    else documents.push_back(read_document(*canonical, reference));
  }
  return documents;
}

}  // namespace tessarune
