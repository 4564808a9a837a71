#pragma once
// The Markdown of a context bundle: the token estimate used for every count, the
// text of each section kind and of the warning banner, and the rendering of the
// compiled briefing. Pure text work; every section text is passed through the
// context redaction before it is measured.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/context_bundle_records.h"
#include "records/journal_records.h"
#include "records/memory_records.h"
#include "records/repository_state.h"
#include "records/resume_report.h"
#include "records/task_records.h"
#include "records/workspace_records.h"

namespace tessarune {

// A ranked memory with its relevance score.
struct ScoredMemory {
  MemoryRecord memory;
  double score = 0.0;
};

// Characters (Unicode scalar values) divided by 4, rounded up; 0 for the empty text.
std::uint64_t estimate_tokens(std::string_view text);

// Appended after the banner and after every section's content.
inline constexpr std::string_view kSectionSeparator = "\n---\n\n";

std::string_view context_section_title(ContextSectionKind kind);

// A section of that kind holding `text` after redaction, measured.
ContextSection make_context_section(ContextSectionKind kind, std::string_view text);
// The section's estimate and byte count taken again from its content.
void measure_context_section(ContextSection& section);

std::string workspace_header_text(const WorkspaceRecord& workspace);
std::string active_task_text(const TaskRecord* task);
std::string dev_state_summary_text(const GitState& git);
// The first `shown` memories; with `budget_note`, the line naming how many ranked
// memories were left out. The text is the heading, each memory's entry, then the
// note; each of these ends with a line feed.
std::string active_memories_text(std::span<const ScoredMemory> ranked, std::size_t shown, bool budget_note);
inline constexpr std::string_view kMemoriesHeading = "### Workspace Memories & Lessons\n";
std::string memory_entry_text(const ScoredMemory& scored);
std::string memories_budget_note(std::size_t left_out);
std::string git_drift_text(const DevStateDrift& drift);
// `events` ascending; `total` counts every event since the anchor.
std::string recent_events_text(std::span<const JournalEvent> events, std::uint64_t total);

// Every line feed followed by two blanks.
std::string indent_memory_content(std::string_view content);

// None when the evidence is healthy and no warning exists; redacted otherwise.
std::optional<std::string> warning_banner(std::string_view evidence_health, std::string_view current_journal_health,
                                          const std::vector<std::string>& warnings);

std::string render_compiled_markdown(const std::optional<std::string>& banner,
                                     const std::vector<ContextSection>& sections, bool truncation_marker,
                                     std::uint64_t budget);

// Copies of the workspace header, active task and development state sections, in list order.
std::vector<ContextSection> select_core_sections(const std::vector<ContextSection>& sections);

// Lines of a text: each ends at a line feed (a carriage return before it dropped);
// a final line feed starts no further line.
std::vector<std::string_view> split_context_lines(std::string_view text);

}  // namespace tessarune
