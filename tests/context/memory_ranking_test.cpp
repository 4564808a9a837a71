#include "harness/context_builder/memory_ranking.h"

#include <gtest/gtest.h>

#include "harness/context_builder/unicode_words.h"

namespace tessarune {
namespace {

MemoryRecord memory(std::int64_t seq, std::string key, std::string content, std::vector<std::string> tags,
                    double confidence = 1.0, MemoryCategory category = MemoryCategory::general) {
  MemoryRecord record;
  record.memory_seq = seq;
  record.memory_id = "mem_" + std::to_string(seq);
  record.key = std::move(key);
  record.content = std::move(content);
  record.tags = std::move(tags);
  record.confidence = confidence;
  record.category = category;
  return record;
}

TEST(MemoryRanking, ScoresQueryAgainstKeyContentAndTags) {
  const MemoryRecord build = memory(1, "build", "runs the compiler", {"ci-build"}, 0.9);
  EXPECT_DOUBLE_EQ(score_memory_candidate(build, {" Build ", std::nullopt, std::nullopt}), 1.8 + 4 + 1.5);
  EXPECT_DOUBLE_EQ(score_memory_candidate(build, {" \t\n", std::nullopt, std::nullopt}), 1.8);
  const MemoryRecord builder = memory(2, "Build-Steps", "how to BUILD it", {}, 0.5);
  EXPECT_DOUBLE_EQ(score_memory_candidate(builder, {"build", std::nullopt, std::nullopt}), 1.0 + 2.5 + 1.5);
  // Unicode lower-case mapping on both sides.
  const MemoryRecord accented = memory(3, "ÉTÉ", "", {}, 0.0);
  EXPECT_DOUBLE_EQ(score_memory_candidate(accented, {"été", std::nullopt, std::nullopt}), 4.0);
}

TEST(MemoryRanking, ScoresCategoriesAndObjectiveWords) {
  const MemoryRecord flaky = memory(1, "flaky-tests", "the build is flaky", {"fix-ci"}, 0.0, MemoryCategory::gotcha);
  const std::vector<MemoryCategory> gotcha{MemoryCategory::gotcha};
  EXPECT_DOUBLE_EQ(score_memory_candidate(flaky, {std::nullopt, std::nullopt, gotcha}), 2.0);
  EXPECT_DOUBLE_EQ(score_memory_candidate(flaky, {std::nullopt, std::nullopt, std::vector<MemoryCategory>{}}), 0.0);
  // Words: fix, the, flaky, build (ci is too short); the content is not searched.
  // flaky matches the key; fix matches the tag fix-ci.
  EXPECT_DOUBLE_EQ(score_memory_candidate(flaky, {std::nullopt, "Fix the CI: flaky build!", std::nullopt}), 1.0);
  // A word twice counts twice.
  EXPECT_DOUBLE_EQ(score_memory_candidate(flaky, {std::nullopt, "flaky flaky", std::nullopt}), 1.0);
}

TEST(MemoryRanking, RanksBestFirstAndOlderFirstAmongEquals) {
  std::vector<MemoryRecord> candidates{memory(5, "b", "", {}, 0.5), memory(3, "a", "", {}, 0.5),
                                       memory(4, "c", "", {}, 0.9),
                                       memory(1, "n", "", {}, std::numeric_limits<double>::quiet_NaN())};
  const std::vector<ScoredMemory> ranked = rank_memory_candidates(candidates, {});
  ASSERT_EQ(ranked.size(), 4u);
  // The scores that can be compared keep their order (the best first, the older of
  // two equal ones first); the NaN score, which compares with none, stays in place
  // by memory_seq.
  std::vector<std::int64_t> order;
  for (const ScoredMemory& scored : ranked) order.push_back(scored.memory.memory_seq);
  EXPECT_EQ(order, (std::vector<std::int64_t>{1, 4, 3, 5}));
}

TEST(UnicodeWords, SplitsTrimsAndStrips) {
  EXPECT_EQ(split_unicode_words("  a\u3000bb\t c "), (std::vector<std::string_view>{"a", "bb", "c"}));
  EXPECT_EQ(trim_unicode_space("\u00a0 x y \n"), "x y");
  EXPECT_EQ(strip_non_alphanumeric("«build!»"), "build");
  EXPECT_EQ(strip_non_alphanumeric("--"), "");
  EXPECT_EQ(unicode_lower("ÀB"), "àb");
}

}  // namespace
}  // namespace tessarune
