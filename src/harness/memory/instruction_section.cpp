/*
 * Turns the included instruction documents into one Markdown section. Blocks gather in a single
 * text, and only the finished text is redacted and then measured, so the sizes describe what the
 * section really holds.
 */
#include "harness/memory/instruction_section.h"

#include "harness/memory/memory_redaction.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::string_view kFence = "```";

void append_block(std::string& text, const InstructionDocument& document) {
  text.append("#### `").append(document.path).append("`\n");
  text.append(kFence).append("markdown\n");
  // The line feed after the loop ends the last line, so the closing fence starts on its own line
  // even when no lines were kept.
  for (std::size_t i = 0; i < document.kept_lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += document.kept_lines[i];
  }
  text += '\n';
  text.append(kFence).append("\n");
  if (document.truncated) text.append("*(Truncated from ").append(std::to_string(document.total_lines)).append(" lines)*\n");
}

}  // namespace

std::optional<ContextSection> build_instruction_section(const std::vector<InstructionDocument>& documents) {
  std::string text;
  bool truncated = false;
  for (const InstructionDocument& document : documents) {
    if (!document.included) continue;
    append_block(text, document);
    truncated = truncated || document.truncated;
  }
  if (text.empty()) return std::nullopt;

  ContextSection section;
  section.kind = ContextSectionKind::instruction_docs;
  section.title = "Instruction Guidelines";
  section.content = redact_context_text(text);
  // Adding 3 makes the integer division round up: 9 characters give 12 / 4 = 3, and 8 give 11 / 4
  // = 2.
  section.token_estimate = (utf8_character_count(section.content) + 3) / 4;
  section.byte_count = section.content.size();
  section.truncated = truncated;
  return section;
}

}  // namespace tessarune
