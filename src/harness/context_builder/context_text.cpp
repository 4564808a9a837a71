/*
 * Turns workspace, task, memory and journal records into Markdown, and joins finished sections
 * into the text of the bundle. The functions that write a section's text return it unredacted;
 * make_context_section redacts and measures it, and the warning banner redacts itself. Rendering
 * then takes contents as they stand, so the budget fitting can render again after each cut without
 * going back to the records.
 */
#include "harness/context_builder/context_text.h"

#include <algorithm>
#include "harness/context_builder/text_fill.h"

#include "harness/memory/memory_redaction.h"
#include "records/enum_texts.h"
#include "records/json/read_errors.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

// Compares by declaration order, so a new kind declared before dev_state_summary would count as
// core and be kept by every budget cut.
bool is_core_kind(ContextSectionKind kind) { return kind <= ContextSectionKind::dev_state_summary; }

std::string join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string worktree_text(const GitWorktreeStatus& status) {
  switch (status.state) {
    case GitWorktreeState::clean: return "Clean";
    case GitWorktreeState::dirty: return "Dirty";
    // Leaves the switch so that the result can carry the error text, quoted, below.
    case GitWorktreeState::unknown: break;
  }
  return "Unknown { error: " + debug_quoted(status.error) + " }";
}

std::string value_or(const std::optional<std::string>& value, std::string_view fallback) {
  return value ? *value : std::string(fallback);
}

// A side without a value reads as none: a branch going from no value to main gives "changed from
// `none` to `main`".
std::string value_change_line(std::string_view label, const ValueDrift& change) {
  if (!change.changed) return fill_text("- **{} Status**: unchanged\n", label);
  return fill_text("- **{} Status**: changed from `{}` to `{}`\n", label, value_or(change.from, "none"),
                     value_or(change.to, "none"));
}

}  // namespace

// Four characters count as one token, rounded up: 0 gives 0, 1 to 4 give 1, and 5 gives 2.
// MemoryDropSizes::tokens repeats this formula on summed sizes, so both must change together or
// memories would be dropped to the wrong count.
std::uint64_t estimate_tokens(std::string_view text) { return (utf8_character_count(text) + 3) / 4; }

std::string_view context_section_title(ContextSectionKind kind) {
  switch (kind) {
    case ContextSectionKind::workspace_header: return "Workspace & Environment";
    case ContextSectionKind::active_task: return "Active Task";
    case ContextSectionKind::dev_state_summary: return "Current Dev State & Worktree";
    case ContextSectionKind::instruction_docs: return "Instruction Guidelines";
    case ContextSectionKind::active_memories: return "Workspace Memory & Knowledge";
    case ContextSectionKind::git_drift: return "State Drift Since Checkpoint";
    case ContextSectionKind::recent_events: return "Recent Journal Delta Events";
  }
  return {};
}

// Has to run again after the content is replaced, or both numbers describe the old text. They
// differ in unit: tokens come from characters, so an é in UTF-8 is one character there but two
// bytes in byte_count.
void measure_context_section(ContextSection& section) {
  section.token_estimate = estimate_tokens(section.content);
  section.byte_count = section.content.size();
}

ContextSection make_context_section(ContextSectionKind kind, std::string_view text) {
  ContextSection section;
  section.kind = kind;
  section.title = std::string(context_section_title(kind));
  // Redacted before measuring, so the sizes are those of the text that is shown.
  section.content = redact_context_text(text);
  measure_context_section(section);
  return section;
}

std::string workspace_header_text(const WorkspaceRecord& workspace) {
  std::string text = fill_text(
      "### Workspace: {}\n- **Workspace ID**: `{}`\n- **Canonical Root**: `{}`\n- **Repo Kind**: `{}`\n",
      workspace.name, workspace.workspace_id, workspace.canonical_root, workspace.repo_kind);
  if (workspace.default_branch) text += fill_text("- **Default Branch**: `{}`\n", *workspace.default_branch);
  if (workspace.repo_fingerprint) text += fill_text("- **Repo Fingerprint**: `{}`\n", *workspace.repo_fingerprint);
  if (!workspace.stack_tags.empty()) {
    // Sorted in a copy, so the text does not depend on the stored order and the record stays as it
    // was.
    std::vector<std::string> tags = workspace.stack_tags;
    std::ranges::sort(tags);
    text += fill_text("- **Stack Tags**: {}\n", join(tags, ", "));
  }
  return text;
}

std::string active_task_text(const TaskRecord* task) {
  // A missing task still yields text, so the section can say that none is selected.
  if (task == nullptr) return "### Active Task\n*No active task currently selected in this workspace.*\n";
  return fill_text("### Active Task: {}\n- **Task ID**: `{}`\n- **Status**: `{}`\n- **Objective**:\n> {}\n",
                     task->title, task->task_id, enum_text(task->status), task->objective);
}

std::string dev_state_summary_text(const GitState& git) {
  std::string text = "### Current Dev State\n";
  if (!git.is_repo) return text + "- Non-git workspace or git status unavailable.\n";
  text += fill_text("- **Git HEAD**: `{}`\n", value_or(git.head, "unknown"));
  text += fill_text("- **Branch**: `{}`\n", value_or(git.branch, "detached"));
  text += fill_text("- **Worktree Cleanliness**: `{}`\n", worktree_text(git.status));
  // The separator closes one code span and opens the next: a.cpp and b.cpp give "(2): `a.cpp`,
  // `b.cpp`".
  if (!git.changed_files.empty())
    text += fill_text("- **Changed Files** ({}): `{}`\n", git.changed_files.size(), join(git.changed_files, "`, `"));
  return text;
}

// Keeps later lines of a memory inside its list item: "a\nb" becomes "a\n  b". The first line is
// indented by the entry's own format.
std::string indent_memory_content(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (const char c : content) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// The text depends on this memory alone and ends with a line feed; the memory stage relies on both
// when it adds up entry sizes instead of rendering each count.
std::string memory_entry_text(const ScoredMemory& scored) {
  const MemoryRecord& memory = scored.memory;
  std::string text = fill_text("- **[{}] `{}`** (confidence: {}, score: {})\n  {}\n", enum_text(memory.category),
                               memory.key, fixed_decimal(memory.confidence, 2), fixed_decimal(scored.score, 1),
                               indent_memory_content(memory.content));
  if (!memory.tags.empty()) text += fill_text("  *Tags: {}*\n", join(memory.tags, ", "));
  return text;
}

// The number is part of the length, so going from 9 to 10 left out costs one more character; the
// note is therefore sized anew for each count tried.
std::string memories_budget_note(std::size_t left_out) {
  return fill_text("*(Additional {} memories truncated due to budget constraint)*\n", left_out);
}

std::string active_memories_text(std::span<const ScoredMemory> ranked, std::size_t shown, bool budget_note) {
  // Taking the first entries of a span requires a count within its size. With 8 ranked and 3
  // shown, the note reports 5.
  shown = std::min(shown, ranked.size());
  std::string text(kMemoriesHeading);
  for (const ScoredMemory& scored : ranked.first(shown)) text += memory_entry_text(scored);
  if (budget_note) text += memories_budget_note(ranked.size() - shown);
  return text;
}

std::string git_drift_text(const DevStateDrift& drift) {
  std::string text =
      fill_text("### State Drift Analysis\n- **Worktree Transition**: `{}`\n", drift.git.worktree_transition);
  text += value_change_line("HEAD", drift.git.head_status);
  text += value_change_line("Branch", drift.git.branch_status);
  return text;
}

// The total comes from the caller and may exceed the events listed. The heading must stay the
// first line and the newest events last, because shortening keeps the first line and the last
// five.
std::string recent_events_text(std::span<const JournalEvent> events, std::uint64_t total) {
  std::string text = fill_text("### Recent Journal Events (since anchor, {} events total)\n", total);
  for (const JournalEvent& event : events)
    text += fill_text("- `seq #{}` `[{}]` **{}** (status: `{}`): {}\n", event.event_seq, enum_text(event.kind),
                        event.tool_name, enum_text(event.status), event.observed_summary);
  return text;
}

std::optional<std::string> warning_banner(std::string_view evidence_health, std::string_view current_journal_health,
                                          const std::vector<std::string>& warnings) {
  // Either cause is enough: one warning brings the banner even when the evidence is not degraded.
  if (evidence_health != "degraded" && warnings.empty()) return std::nullopt;
  std::string text = fill_text("> [!WARNING]\n> **Evidence Health**: `{}` (Current Journal: `{}`)\n",
                                 evidence_health, current_journal_health);
  if (!warnings.empty()) {
    text += "> **Warnings**:\n";
    for (const std::string& warning : warnings) text += fill_text("> - {}\n", warning);
  }
  // The banner does not pass through make_context_section, so its warnings have to be redacted
  // here.
  return redact_context_text(text);
}

std::string render_compiled_markdown(const std::optional<std::string>& banner,
                                     const std::vector<ContextSection>& sections, bool truncation_marker,
                                     std::uint64_t budget) {
  std::string text;
  if (banner) {
    text += *banner;
    text += kSectionSeparator;
  }
  for (const ContextSection& section : sections) {
    text += section.content;
    text += kSectionSeparator;
  }
  // The marker is part of the returned text, so its own length counts when the caller checks the
  // result against the budget.
  if (truncation_marker)
    text += fill_text("<!-- CONTEXT_TRUNCATED: Budget constraint ({} tokens) enforced -->\n", budget);
  return text;
}

// Returns copies, which lets the fitting test whether the core fits before it has cut anything
// from the full list.
std::vector<ContextSection> select_core_sections(const std::vector<ContextSection>& sections) {
  std::vector<ContextSection> core;
  for (const ContextSection& section : sections)
    if (is_core_kind(section.kind)) core.push_back(section);
  return core;
}

// The lines are views into the text, so they must be used before it is changed or destroyed.
// "a\r\nb\n" gives "a" and "b": a final line feed adds no empty line, and empty text gives no
// lines.
std::vector<std::string_view> split_context_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A carriage return is dropped just as part of a line ending; one at the very end of the text,
    // with no line feed after it, stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace tessarune
