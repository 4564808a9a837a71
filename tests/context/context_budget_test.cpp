/*
 * Checks how a set of sections is cut down until its compiled text fits a token budget, without a
 * database. Each test fills a BudgetFitting by hand, runs fit_context_budget on it and reads the
 * same object back, since the fitting changes sections, documents and counters in place. The
 * sections must agree with the documents, memories and counters stored beside them, because those
 * are what the shortened text is made from. Budgets of 200 tokens hold 800 characters, which the
 * sizes chosen here are meant to exceed or just meet.
 */
#include "harness/context_builder/context_budget.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

using K = ContextSectionKind;

ContextSection section(K kind, std::string text) { return make_context_section(kind, text); }

std::string lines_of(std::string_view prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::string(prefix) + std::to_string(i) + "\n";
  return text;
}

// Starts as a whole, included document. kept_lines may shrink during the fitting while total_lines
// keeps the original count for the "Truncated from" note.
InstructionDocument document(std::string path, int lines, std::size_t width = 10) {
  InstructionDocument doc;
  doc.path = std::move(path);
  doc.included = true;
  for (int i = 0; i < lines; ++i) doc.kept_lines.push_back(std::string(width, 'd'));
  doc.total_lines = static_cast<std::uint64_t>(lines);
  return doc;
}

// The score is the same for all, so rank is just the position in ranked_memories.
ScoredMemory memory(std::string key, std::size_t size) {
  MemoryRecord record;
  record.key = std::move(key);
  record.content = std::string(size, 'm');
  return {record, 1.0};
}

bool has_kind(const BudgetFitting& fitting, K kind) {
  return std::ranges::find(fitting.sections, kind, &ContextSection::kind) != fitting.sections.end();
}

// Dereferences the result unchecked, so the kind must be present; use has_kind where it may have
// been removed.
const ContextSection& find(const BudgetFitting& fitting, K kind) {
  return *std::ranges::find(fitting.sections, kind, &ContextSection::kind);
}

// 900 characters and the 6 of the separator make 906; at four characters a token that is 226.5,
// rounded up to 227.
TEST(ContextBudget, CoreThatCannotFitFailsWithItsEstimate) {
  BudgetFitting fitting;
  fitting.sections = {section(K::workspace_header, std::string(900, 'h'))};
  Result<void> fitted = fit_context_budget(fitting, 200);
  ASSERT_FALSE(fitted);
  EXPECT_EQ(fitted.error(),
            "CONTEXT_BUDGET_TOO_SMALL_FOR_CORE: Requested budget of 200 tokens is too small for core workspace state "
            "(requires at least 227 tokens)");
}

TEST(ContextBudget, CoreThatFitsOnlyWithoutTheMarkerFailsAfterEveryStage) {
  BudgetFitting fitting;
  // 794 characters + separator = 800 = 200 tokens exactly; the marker does not fit.
  fitting.sections = {section(K::workspace_header, std::string(794, 'h')),
                      section(K::git_drift, "drift\n")};
  // Removing the drift section counts as a cut, which calls for the marker. Its 68 characters
  // bring 800 to 868, or 217 tokens, the figure in the error.
  Result<void> fitted = fit_context_budget(fitting, 200);
  ASSERT_FALSE(fitted);
  EXPECT_TRUE(fitted.error().ends_with("(requires at least 217 tokens)")) << fitted.error();
}

TEST(ContextBudget, FittingBundleKeepsEverythingAndMarksAnEarlierCut) {
  BudgetFitting fitting;
  fitting.sections = {section(K::workspace_header, "h\n"), section(K::recent_events, "e\n")};
  fitting.shown_events = 1;
  // A cut made before the fitting, as by the limit on events, must still be marked although the
  // budget itself removes nothing.
  fitting.cut = true;
  ASSERT_TRUE(fit_context_budget(fitting, 4000));
  EXPECT_EQ(fitting.sections.size(), 2u);
  EXPECT_TRUE(
      fitting.compiled_markdown.ends_with("<!-- CONTEXT_TRUNCATED: Budget constraint (4000 tokens) enforced -->\n"));

  BudgetFitting uncut;
  uncut.sections = {section(K::workspace_header, "h\n")};
  ASSERT_TRUE(fit_context_budget(uncut, 4000));
  EXPECT_FALSE(uncut.cut);
  // A separator follows even the last section, and no marker is added when nothing was cut.
  EXPECT_EQ(uncut.compiled_markdown, "h\n\n---\n\n");
}

TEST(ContextBudget, EventsAreShortenedToTheirLastFive) {
  BudgetFitting fitting;
  // Ten events of over 100 characters each come to more than 800 in all, while the last five fit
  // together with the note and the marker.
  const std::string events = "### Events\n" + lines_of(std::string(100, 'e'), 10);
  fitting.sections = {section(K::workspace_header, "h\n"), section(K::recent_events, events)};
  fitting.shown_events = 10;
  ASSERT_TRUE(fit_context_budget(fitting, 200));
  const ContextSection& shortened = find(fitting, K::recent_events);
  // Each of the first five lines has 100 letters, one digit and a newline, so skipping 5 * 102
  // characters leaves events 6 to 10.
  EXPECT_EQ(shortened.content, "### Events\n*(Prior events truncated due to budget constraint)*\n" +
                                   lines_of(std::string(100, 'e'), 10).substr(5 * 102));
  EXPECT_TRUE(shortened.truncated);
  EXPECT_EQ(shortened.token_estimate, estimate_tokens(shortened.content));
  EXPECT_EQ(fitting.shown_events, 5u);
  EXPECT_TRUE(fitting.cut);

  // Six lines (a header and five events) stay as they are.
  BudgetFitting short_list;
  // Five lines of 202 characters are 1010, too many for the budget, but there are no events beyond
  // the last five to drop, so the section goes as a whole.
  const std::string six = "### Events\n" + lines_of(std::string(200, 'e'), 5);
  short_list.sections = {section(K::workspace_header, "h\n"), section(K::recent_events, six)};
  short_list.shown_events = 5;
  ASSERT_TRUE(fit_context_budget(short_list, 200));
  EXPECT_FALSE(has_kind(short_list, K::recent_events));  // removed at the drift and events stage
  EXPECT_EQ(short_list.shown_events, 0u);
}

TEST(ContextBudget, MemoriesAreDroppedFromTheLowestRank) {
  BudgetFitting fitting;
  // The contents alone take 900 characters, so not all three can stay. The section below is
  // written from this same list and count, as the fitting expects.
  fitting.ranked_memories = {memory("first", 300), memory("second", 300), memory("third", 300)};
  fitting.shown_memories = 3;
  fitting.sections = {section(K::workspace_header, "h\n"),
                      section(K::active_memories, active_memories_text(fitting.ranked_memories, 3, false))};
  ASSERT_TRUE(fit_context_budget(fitting, 200));
  EXPECT_EQ(fitting.shown_memories, 1u);
  const ContextSection& memories = find(fitting, K::active_memories);
  EXPECT_TRUE(memories.content.ends_with("*(Additional 2 memories truncated due to budget constraint)*\n"));
  EXPECT_TRUE(memories.content.contains("`first`"));
  EXPECT_TRUE(memories.truncated);
}

TEST(ContextBudget, DocumentsAreShortenedThenDroppedButTheFirstStays) {
  BudgetFitting fitting;
  // Each document has 600 characters of text. Cut to 15 lines each, the three still need 900, so
  // shortening is not enough and the later ones have to go.
  fitting.documents = {document("A.md", 30, 20), document("B.md", 30, 20), document("C.md", 30, 20)};
  fitting.sections = {section(K::workspace_header, "h\n"), *build_instruction_section(fitting.documents)};
  ASSERT_TRUE(fit_context_budget(fitting, 200));
  EXPECT_EQ(fitting.documents[0].kept_lines.size(), 15u);
  EXPECT_TRUE(fitting.documents[0].included);
  EXPECT_TRUE(fitting.documents[0].truncated);
  for (int i : {1, 2}) {
    EXPECT_FALSE(fitting.documents[i].included);
    EXPECT_EQ(fitting.documents[i].reason_code, "BUDGET_EXCLUDED");
  }
  EXPECT_TRUE(find(fitting, K::instruction_docs).content.contains("*(Truncated from 30 lines)*"));
}

TEST(ContextBudget, LastResortKeepsOnlyTheCore) {
  BudgetFitting fitting;
  // The first document alone is too large even when cut to 15 lines; the loop over the
  // other documents ends once none is left to drop.
  fitting.documents = {document("A.md", 40, 200), document("B.md", 2), document("C.md", 2)};
  fitting.ranked_memories = {memory("m", 10)};
  fitting.shown_memories = 1;
  fitting.sections = {section(K::workspace_header, "h\n"), section(K::active_task, "t\n"),
                      *build_instruction_section(fitting.documents),
                      section(K::active_memories, active_memories_text(fitting.ranked_memories, 1, false))};
  ASSERT_TRUE(fit_context_budget(fitting, 200));
  // Only the header and the active task are left; even the ten-character memory is gone.
  EXPECT_EQ(fitting.sections.size(), 2u);
  EXPECT_EQ(fitting.shown_memories, 0u);
  for (const InstructionDocument& doc : fitting.documents) {
    EXPECT_FALSE(doc.included);
    EXPECT_EQ(doc.reason_code, "BUDGET_EXCLUDED");
  }
  // The limit holds for the final text with its marker, not just for the sections.
  EXPECT_LE(estimate_tokens(fitting.compiled_markdown), 200u);
  EXPECT_TRUE(fitting.cut);
}

}  // namespace
}  // namespace tessarune
