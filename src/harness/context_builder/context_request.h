#pragma once
// What an agent asks of the context builder, as the executor reads it from the
// build_context parameters: texts as sent, nothing bounded or defaulted (the builder
// clamps the budget and chooses the default sections).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/context_bundle_records.h"
#include "records/memory_records.h"

namespace tessarune {

struct BuildContextRequest {
  std::string workspace_id;
  std::optional<std::string> task_id;
  std::optional<std::string> checkpoint_id;
  std::optional<std::string> query;
  std::optional<std::uint64_t> budget_tokens;
  // An array whose every element was dropped gives an empty list, not none.
  std::optional<std::vector<MemoryCategory>> categories;
  std::optional<std::vector<ContextSectionKind>> include_sections;
  std::optional<bool> include_disclosure;
};

inline constexpr std::uint64_t kMinimumContextBudget = 200;
inline constexpr std::uint64_t kMaximumContextBudget = 32000;
inline constexpr std::uint64_t kDefaultContextBudget = 4000;

// The requested budget raised to 200 and lowered to 32000; 4000 when none was asked for.
std::uint64_t effective_context_budget(std::optional<std::uint64_t> requested);

}  // namespace tessarune
