#pragma once
// Fitting a context bundle into its token budget. The core sections (workspace
// header, active task, development state) must fit with the banner, or the build
// fails; otherwise a fixed sequence of cuts runs until the rendering fits: the event
// list shortened to its last five, memories dropped from the lowest rank, drift and
// events removed, instruction documents shortened and dropped from the last, and
// finally everything but the core. Each stage re-renders and re-estimates the whole
// (the memory stage first finds where it stops from the sizes of the parts).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/context_builder/context_text.h"
#include "harness/memory/instruction_section.h"
#include "records/context_bundle_records.h"
#include "records/result.h"

namespace tessarune {

// What the fitting may change, and what it leaves behind.
struct BudgetFitting {
  std::optional<std::string> banner;
  std::vector<ContextSection> sections;  // in kind order
  std::vector<ScoredMemory> ranked_memories;
  std::size_t shown_memories = 0;
  std::vector<InstructionDocument> documents;
  std::size_t shown_events = 0;  // the newest of the kept events
  // Set before fitting when a document or the event list was already cut; every
  // fitting stage that runs sets it.
  bool cut = false;
  std::string compiled_markdown;
};

// "CONTEXT_BUDGET_TOO_SMALL_FOR_CORE: Requested budget of {} tokens is too small for
// core workspace state (requires at least {} tokens)" when even the core does not fit.
// On success every remaining section is measured again from its final content.
Result<void> fit_context_budget(BudgetFitting& fitting, std::uint64_t budget);

}  // namespace tessarune
