/*
 * Scores memories against the categories, query and objective of a request and sorts them best
 * first. The score is a plain sum of weighted matches, and an input that is not given adds
 * nothing. Text is lowercased on both sides before matching, so letter case has no effect.
 */
#include "harness/context_builder/memory_ranking.h"

#include <algorithm>

#include "harness/context_builder/unicode_words.h"

namespace tessarune {
namespace {

constexpr double kConfidenceWeight = 2.0;
constexpr double kCategoryBonus = 2.0;
constexpr double kKeyEqualsQuery = 4.0;
constexpr double kKeyContainsQuery = 2.5;
constexpr double kContentContainsQuery = 1.5;
constexpr double kTagContainsQuery = 1.5;
constexpr double kObjectiveWord = 0.5;
// Objective words of this many UTF-8 bytes or fewer carry no meaning for ranking.
constexpr std::size_t kShortWordBytes = 2;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

double tags_containing(const std::vector<std::string>& tags, const std::string& part, double each) {
  double sum = 0.0;
  for (const std::string& tag : tags)
    if (contains(tag, part)) sum += each;
  return sum;
}

}  // namespace

// With confidence 0.8, a listed category and the key "build", the query "Build" that also occurs
// in the content and one tag gives 1.6 + 2.0 + 4.0 + 1.5 + 1.5 = 10.6.
double score_memory_candidate(const MemoryRecord& memory, const RankingInputs& inputs) {
  double score = kConfidenceWeight * memory.confidence;
  if (inputs.categories && std::ranges::find(*inputs.categories, memory.category) != inputs.categories->end())
    score += kCategoryBonus;

  const std::string key = unicode_lower(memory.key);
  std::vector<std::string> tags;
  for (const std::string& tag : memory.tags) tags.push_back(unicode_lower(tag));

  if (inputs.query) {
    const std::string query = unicode_lower(trim_unicode_space(*inputs.query));
    // An empty text is found in every string, so a blank query would otherwise reward every
    // memory.
    if (!query.empty()) {
      if (key == query) score += kKeyEqualsQuery;
      else if (contains(key, query)) score += kKeyContainsQuery;
      if (contains(unicode_lower(memory.content), query)) score += kContentContainsQuery;
      score += tags_containing(tags, query, kTagContainsQuery);
    }
  }
  if (inputs.objective) {
    // Objective words are looked for in the key and tags but not the content. A repeated word
    // counts again each time, and one found in the key and two tags adds 1.5.
    for (const std::string_view raw : split_unicode_words(*inputs.objective)) {
      const std::string word = unicode_lower(strip_non_alphanumeric(raw));
      if (word.size() <= kShortWordBytes) continue;
      if (contains(key, word)) score += kObjectiveWord;
      score += tags_containing(tags, word, kObjectiveWord);
    }
  }
  return score;
}

std::vector<ScoredMemory> rank_memory_candidates(std::vector<MemoryRecord> candidates, const RankingInputs& inputs) {
  std::vector<ScoredMemory> ranked;
  ranked.reserve(candidates.size());
  for (MemoryRecord& memory : candidates) {
    // The score must be taken before the memory is moved from on the next line.
    const double score = score_memory_candidate(memory, inputs);
    ranked.push_back({std::move(memory), score});
  }
  // Higher scores first; equal scores, and scores that cannot be ordered (NaN), keep
  // the ascending memory_seq order of the first pass. The merge sort stays within
  // bounds even where NaN leaves the order incomplete.
  std::ranges::sort(ranked, {}, [](const ScoredMemory& m) { return m.memory.memory_seq; });
  std::ranges::stable_sort(ranked, [](const ScoredMemory& a, const ScoredMemory& b) { return a.score > b.score; });
  return ranked;
}

}  // namespace tessarune
