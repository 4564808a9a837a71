#include "harness/context_builder/context_budget.h"

#include <algorithm>
#include "harness/context_builder/text_fill.h"
#include <ranges>
#include <span>
#include <utility>

#include "harness/memory/memory_redaction.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::size_t kShortenedEventLines = 5;
constexpr std::size_t kShortenedDocumentLines = 15;

Failure core_too_large(std::uint64_t budget, std::uint64_t needed) {
  return Failure(fill_text("CONTEXT_BUDGET_TOO_SMALL_FOR_CORE: Requested budget of {} tokens is too small for core "
                             "workspace state (requires at least {} tokens)",
                             budget, needed));
}

ContextSection* find_section(BudgetFitting& fitting, ContextSectionKind kind) {
  const auto found = std::ranges::find(fitting.sections, kind, &ContextSection::kind);
  return found == fitting.sections.end() ? nullptr : &*found;
}

// Renders with the marker (every stage sets the cut flag) and tells whether it fits.
bool render_cut(BudgetFitting& fitting, std::uint64_t budget) {
  fitting.cut = true;
  fitting.compiled_markdown = render_compiled_markdown(fitting.banner, fitting.sections, true, budget);
  return estimate_tokens(fitting.compiled_markdown) <= budget;
}

bool shorten_events(BudgetFitting& fitting, std::uint64_t budget) {
  if (ContextSection* events = find_section(fitting, ContextSectionKind::recent_events)) {
    const std::vector<std::string_view> lines = split_context_lines(events->content);
    if (lines.size() >= kShortenedEventLines + 2) {
      std::string tail;
      for (std::size_t i = lines.size() - kShortenedEventLines; i < lines.size(); ++i) {
        if (!tail.empty()) tail += '\n';
        tail += lines[i];
      }
      events->content = fill_text("{}\n*(Prior events truncated due to budget constraint)*\n{}\n", lines.front(), tail);
      measure_context_section(*events);
      events->truncated = true;
      fitting.shown_events = std::min(fitting.shown_events, kShortenedEventLines);
    }
  }
  return render_cut(fitting, budget);
}

std::size_t redacted_characters(std::string_view text) { return utf8_character_count(redact_context_text(text)); }

// The characters of the rendering with the memory section showing the first `shown`
// of the ranked memories, for every `shown` below the current count, found without
// rendering each. The redaction never reaches across a line feed and a character
// never spans one; every part of the memory text (heading, entries, note) ends with
// a line feed and the separator after the section starts with one. So the size of
// the whole is the size of the rest plus the redacted size of each part.
class MemoryDropSizes {
 public:
  MemoryDropSizes(BudgetFitting& fitting, ContextSection& memories, std::uint64_t budget)
      : ranked_(fitting.ranked_memories) {
    std::string content = std::exchange(memories.content, {});
    rest_ = utf8_character_count(render_compiled_markdown(fitting.banner, fitting.sections, true, budget)) +
            redacted_characters(kMemoriesHeading);
    memories.content = std::move(content);
    const std::size_t kept = std::min(fitting.shown_memories, ranked_.size());
    entries_.reserve(kept + 1);
    entries_.push_back(0);
    for (std::size_t i = 0; i < kept; ++i)
      entries_.push_back(entries_.back() + redacted_characters(memory_entry_text(ranked_[i])));
  }

  std::uint64_t tokens(std::size_t shown) const {
    shown = std::min(shown, ranked_.size());
    const std::size_t characters =
        rest_ + entries_[shown] + redacted_characters(memories_budget_note(ranked_.size() - shown));
    return (characters + 3) / 4;
  }

 private:
  std::span<const ScoredMemory> ranked_;
  std::size_t rest_ = 0;
  std::vector<std::size_t> entries_;  // characters of the first n entries, at n
};

// Memories leave from the lowest rank, one at a time, until the whole fits or one is
// left; the section is made and rendered once, for the count where that stops.
bool drop_memories(BudgetFitting& fitting, std::uint64_t budget) {
  ContextSection* memories = find_section(fitting, ContextSectionKind::active_memories);
  if (memories == nullptr || fitting.shown_memories <= 1) return false;
  const MemoryDropSizes sizes(fitting, *memories, budget);
  do --fitting.shown_memories;
  while (fitting.shown_memories > 1 && sizes.tokens(fitting.shown_memories) > budget);
  ContextSection rebuilt = make_context_section(
      ContextSectionKind::active_memories, active_memories_text(fitting.ranked_memories, fitting.shown_memories, true));
  rebuilt.truncated = true;
  *memories = std::move(rebuilt);
  return render_cut(fitting, budget);
}

bool drop_drift_and_events(BudgetFitting& fitting, std::uint64_t budget) {
  std::erase_if(fitting.sections, [](const ContextSection& s) { return s.kind > ContextSectionKind::active_memories; });
  fitting.shown_events = 0;
  return render_cut(fitting, budget);
}

// The instruction section made again from the documents, or removed when none is read.
void rebuild_instruction_section(BudgetFitting& fitting) {
  std::optional<ContextSection> rebuilt = build_instruction_section(fitting.documents);
  ContextSection* current = find_section(fitting, ContextSectionKind::instruction_docs);
  if (rebuilt && current != nullptr) *current = std::move(*rebuilt);
  else if (!rebuilt)
    std::erase_if(fitting.sections,
                  [](const ContextSection& s) { return s.kind == ContextSectionKind::instruction_docs; });
}

void exclude_document(InstructionDocument& document) {
  document.included = false;
  document.reason_code = "BUDGET_EXCLUDED";
}

bool shrink_documents(BudgetFitting& fitting, std::uint64_t budget) {
  if (find_section(fitting, ContextSectionKind::instruction_docs) == nullptr) return false;
  for (InstructionDocument& document : fitting.documents) {
    if (!document.included || document.kept_lines.size() <= kShortenedDocumentLines) continue;
    document.kept_lines.resize(kShortenedDocumentLines);
    document.truncated = true;
  }
  rebuild_instruction_section(fitting);
  bool fits = render_cut(fitting, budget);
  // The first document of the list is kept at this stage; the loop ends once no
  // other read document is left to drop.
  while (!fits && fitting.documents.size() > 1) {
    auto others = std::span(fitting.documents).subspan(1) | std::views::reverse;
    const auto last = std::ranges::find_if(others, &InstructionDocument::included);
    if (last == others.end()) break;
    exclude_document(*last);
    rebuild_instruction_section(fitting);
    fits = render_cut(fitting, budget);
  }
  return fits;
}

Result<void> keep_only_core(BudgetFitting& fitting, std::uint64_t budget) {
  fitting.sections = select_core_sections(fitting.sections);
  for (InstructionDocument& document : fitting.documents)
    if (document.included) exclude_document(document);
  fitting.shown_memories = 0;
  fitting.shown_events = 0;
  if (render_cut(fitting, budget)) return {};
  return core_too_large(budget, estimate_tokens(fitting.compiled_markdown));
}

}  // namespace

Result<void> fit_context_budget(BudgetFitting& fitting, std::uint64_t budget) {
  const std::string core =
      render_compiled_markdown(fitting.banner, select_core_sections(fitting.sections), false, budget);
  if (const std::uint64_t needed = estimate_tokens(core); needed > budget) return core_too_large(budget, needed);

  fitting.compiled_markdown = render_compiled_markdown(fitting.banner, fitting.sections, fitting.cut, budget);
  bool fits = estimate_tokens(fitting.compiled_markdown) <= budget;
  if (!fits) fits = shorten_events(fitting, budget);
  if (!fits) fits = drop_memories(fitting, budget);
  if (!fits) fits = drop_drift_and_events(fitting, budget);
  if (!fits) fits = shrink_documents(fitting, budget);
  if (!fits) TRY_STATUS(keep_only_core(fitting, budget));
  for (ContextSection& section : fitting.sections) measure_context_section(section);
  return {};
}

}  // namespace tessarune
