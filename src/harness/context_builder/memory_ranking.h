#pragma once
// The relevance order of a workspace's active memories for one context bundle: a
// score from the memory's confidence, the requested categories, the agent's query
// (matched against key, content and tags) and the words of the selected task's
// objective (matched against key and tags), best first, older memories first among
// equals.

#include <optional>
#include <string>
#include <vector>

#include "harness/context_builder/context_text.h"
#include "records/memory_records.h"

namespace tessarune {

struct RankingInputs {
  std::optional<std::string> query;
  std::optional<std::string> objective;  // absent when no task is selected
  std::optional<std::vector<MemoryCategory>> categories;
};

double score_memory_candidate(const MemoryRecord& memory, const RankingInputs& inputs);

std::vector<ScoredMemory> rank_memory_candidates(std::vector<MemoryRecord> candidates, const RankingInputs& inputs);

}  // namespace tessarune
