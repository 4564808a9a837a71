// Invariants of context bundles built from generated workspaces and requests.

#include <gtest/gtest.h>

#include <random>

#include "context/context_store_fixture.h"
#include "harness/context_builder/context_access.h"
#include "harness/context_builder/context_text.h"

namespace tessarune::test {
namespace {

using K = ContextSectionKind;

// Adds GetParam to a fixture that already derives from the test base class, so each seed gets a
// fresh store and generator. Because every draw comes from the one generator, adding, removing or
// moving a draw changes all the inputs that follow it for that seed.
class ContextBundleProperty : public ContextStore, public ::testing::WithParamInterface<int> {
 protected:
  // Draws n as a target in bytes, not characters, and appends whole characters until it is
  // reached. The result can therefore pass n, and even max_length, by up to two bytes: with n = 5
  // and four bytes written, a three-byte character gives seven.
  std::string random_text(std::size_t max_length) {
    static constexpr std::string_view kAlphabet = "abcdefgh ijkl\nmnop-_é€ password=x ghp_y";
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    std::string text;
    const std::size_t n = length(rng_);
    while (text.size() < n) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, kAlphabet.size() - 1)(rng_);
      // Whole characters only.
      std::size_t start = at;
      while (start > 0 && (static_cast<unsigned char>(kAlphabet[start]) & 0xC0) == 0x80) --start;
      // Steps over the continuation bytes after the lead byte, so that the text stays valid UTF-8.
      // The draw is by byte, which makes a three-byte character three times as likely as a plain
      // letter at one place.
      std::size_t end = start + 1;
      while (end < kAlphabet.size() && (static_cast<unsigned char>(kAlphabet[end]) & 0xC0) == 0x80) ++end;
      text += kAlphabet.substr(start, end - start);
    }
    return text;
  }
  // The draw runs from 0 to 99, so 0 percent is never true and 100 percent is always true.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

  // Fills ws_a in an order that matters: the task comes before its checkpoint, and the checkpoint
  // before the events, so that the events lie after the anchor. Tombstones follow the records they
  // name.
  void populate() {
    // The name is put into the SQL as it stands, which works because it holds just the letters n
    // and w. Its length runs from 1 to 1201 bytes, so the header alone can outgrow a small budget.
    execute("UPDATE workspaces SET name = 'n" + std::string(static_cast<std::size_t>(between(0, 1200)), 'w') +
            "' WHERE workspace_id = 'ws_a'");
    std::string refs = "[";
    // The bound is drawn again before each pass, so the loop ends at the first draw that is not
    // above d. The upper figure is a ceiling, and small counts are the more likely ones; the other
    // generating loops work the same way.
    for (int d = 0; d < between(0, 4); ++d) {
      const std::string name = "DOC" + std::to_string(d) + ".md";
      std::string content;
      for (int line = 0; line < between(0, 60); ++line) content += random_text(80) + "\n";
      write_file(root() / "alpha" / name, content);
      // Builds the JSON array by hand, with a comma before each name but the first: two files give
      // ["DOC0.md","DOC1.md"]. The names need no escaping.
      refs += (d ? ",\"" : "\"") + name + "\"";
    }
    set_instruction_refs("ws_a", refs + "]");
    const std::string task = start_task("ws_a", "T", random_text(60));
    const std::string anchor = checkpoint("ws_a", task);
    for (int e = 0; e < between(0, 130); ++e) {
      const JournalEvent appended = event("ws_a", task, random_text(120));
      if (chance(5)) tombstone("ws_a", "event", appended.event_id);
    }
    const char* categories[] = {"general", "gotcha", "decision", "convention"};
    for (int m = 0; m < between(0, 110); ++m) {
      const std::string id = "mem_" + std::to_string(m);
      // One draw a statement, so that a seed gives the same workspace whatever order a
      // compiler evaluates a call's arguments in; the memory's number keeps keys unique.
      const std::string key = "key-" + std::to_string(m) + "-" + random_text(12);
      // About one memory in ten may run to some 8000 bytes, so that single entries can strain the
      // budget as well as long lists.
      const std::string content = random_text(chance(10) ? 8000 : 300);
      const char* category = categories[between(0, 3)];
      const double confidence = between(0, 100) / 100.0;
      const char* tags = chance(50) ? "[\"build\",\"ci\"]" : "[]";
      memory("ws_a", id, key, content, category, confidence, tags);
      if (chance(5)) tombstone("ws_a", "memory", id);
    }
    // Covers the case where the anchor checkpoint itself has been removed while the events written
    // after it remain.
    if (chance(20)) tombstone("ws_a", "checkpoint", anchor);
    set_journal_degraded(chance(20));
  }

  // Leaves each optional field unset in part of the requests, so that the defaults are tested
  // along with given values.
  BuildContextRequest random_request() {
    BuildContextRequest request;
    request.workspace_id = "ws_a";
    // The range goes past both ends of the 200 to 32000 that check_invariants accepts, so budgets
    // such as 0 or 40000 test that the builder brings them back into it.
    if (chance(80)) request.budget_tokens = static_cast<std::uint64_t>(between(0, 40000));
    if (chance(50)) request.query = random_text(6);
    if (chance(30)) {
      // An empty list is a different input from no list, and the loop below may add nothing to it.
      request.categories.emplace();
      for (int c = 0; c < between(0, 3); ++c) request.categories->push_back(static_cast<MemoryCategory>(between(0, 6)));
    }
    if (chance(50)) {
      request.include_sections.emplace();
      // Sections may be asked for twice and in any order; the bundle must still list each kind
      // once, in ascending order.
      for (int s = 0; s < between(0, 9); ++s) request.include_sections->push_back(static_cast<K>(between(0, 6)));
    }
    // check_invariants needs the trace, which it asserts to be present.
    request.include_disclosure = true;
    return request;
  }

  // Recomputes derived fields of a bundle from its other fields, so it needs no knowledge of the
  // request or the workspace behind it.
  static void check_invariants(const ContextBundle& bundle) {
    const std::optional<std::string> banner =
        warning_banner(bundle.evidence_health, bundle.current_journal_health, bundle.warnings);
    EXPECT_EQ(bundle.compiled_markdown,
              render_compiled_markdown(banner, bundle.sections, bundle.truncated, bundle.budget_tokens));
    // The total is taken from the finished text, so the banner, the separators and the truncation
    // marker count against the budget too.
    EXPECT_EQ(bundle.total_tokens, estimate_tokens(bundle.compiled_markdown));
    EXPECT_LE(bundle.total_tokens, bundle.budget_tokens);
    EXPECT_GE(bundle.budget_tokens, 200u);
    EXPECT_LE(bundle.budget_tokens, 32000u);
    EXPECT_EQ(bundle.compiled_markdown.contains("<!-- CONTEXT_TRUNCATED:"), bundle.truncated);
    for (std::size_t i = 0; i < bundle.sections.size(); ++i) {
      const ContextSection& section = bundle.sections[i];
      if (i > 0) {
        // Strictly less, which checks the order and rules out a repeated kind at once.
        EXPECT_LT(bundle.sections[i - 1].kind, section.kind);
      }
      EXPECT_EQ(section.token_estimate, estimate_tokens(section.content));
      EXPECT_EQ(section.byte_count, section.content.size());
      EXPECT_FALSE(section.content.contains("hunter") || section.content.contains("ghp_y"));
    }
    // Ends the check here when there is no trace, since the next line dereferences it.
    ASSERT_TRUE(bundle.disclosure);
    const RetrievalTrace& trace = *bundle.disclosure;
    std::uint64_t included = 0, tombstoned = 0, budget = 0, irrelevant = 0;
    std::vector<std::string> refs;
    std::vector<std::string> memories;
    for (const RetrievalEvidenceItem& item : trace.trace) {
      if (item.decision == "included") {
        ++included;
        refs.push_back(item.evidence_ref);
        // Drops the seven characters in front of the id, so that what is left can be compared with
        // the plain ids in the provenance.
        if (item.section == "active_memories") memories.push_back(item.evidence_ref.substr(7));
      }
      // Adds the flag as 0 or 1, whatever the decision on the item was.
      tombstoned += item.tombstoned;
      budget += item.reason_code == "BUDGET_EXCLUDED";
      irrelevant += item.reason_code == "CATEGORY_MISMATCH";
    }
    EXPECT_EQ(trace.candidate_count, trace.trace.size());
    EXPECT_EQ(trace.included_count, included);
    EXPECT_EQ(trace.tombstone_filtered_count, tombstoned);
    EXPECT_EQ(trace.budget_excluded_count, budget);
    EXPECT_EQ(trace.irrelevant_excluded_count, irrelevant);
    // Compares the order as well as the content: the references must stand as they do in the
    // trace.
    EXPECT_EQ(trace.included_refs, refs);
    EXPECT_EQ(bundle.provenance.included_memory_ids, memories);
  }

  // Has to be seeded at the start of the test body, before the first draw, or each parameter would
  // give the same inputs.
  std::mt19937 rng_;
};

// Builds one workspace for a seed and sends forty different requests to it. A failure can be
// repeated by running that seed again.
TEST_P(ContextBundleProperty, InvariantsHoldOnGeneratedInputs) {
  rng_.seed(static_cast<std::mt19937::result_type>(GetParam()));
  populate();
  for (int round = 0; round < 40; ++round) {
    const BuildContextRequest request = random_request();
    Result<ContextBundle> bundle = with_db_build_context(db_, request, roots());
    if (!bundle) {
      // A budget too small for the core sections is the one error allowed here; any other error
      // text fails the test.
      EXPECT_TRUE(bundle.error().starts_with("CONTEXT_BUDGET_TOO_SMALL_FOR_CORE: ")) << bundle.error();
      continue;
    }
    // Adds the round number to failures reported inside check_invariants, which cannot tell by
    // itself which request it is looking at.
    SCOPED_TRACE("round " + std::to_string(round));
    check_invariants(*bundle);
  }
}

// The end of the range is left out, so the seeds are 1 to 6.
INSTANTIATE_TEST_SUITE_P(Seeds, ContextBundleProperty, ::testing::Range(1, 7));

}  // namespace
}  // namespace tessarune::test
