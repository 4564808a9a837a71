/*
 * Checks how a compiled context bundle is turned into JSON, from the outer object down to its
 * sections, provenance and retrieval trace. A minimal bundle gives the smallest output, and a
 * second test fills in the optional members and counts the keys again. Nested parts are compared
 * with the output of their own serializers, so the bundle has to embed them unchanged. The last
 * test covers reading section kinds from JSON values.
 */
#include "records/context_bundle_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessarune {
namespace {

// Sets no optional member in the bundle or its provenance. The section's byte count of 4 is the
// length of "# ws"; its token estimate of 1 is just stored data, as is the bundle total.
ContextBundle bare_bundle() {
  ContextBundle bundle;
  bundle.workspace_id = "ws_1";
  bundle.compiled_markdown = "# ws";
  bundle.sections = {ContextSection{ContextSectionKind::workspace_header, "Workspace", 1, 4, false, "# ws"}};
  bundle.total_tokens = 1;
  bundle.budget_tokens = 100;
  bundle.evidence_health = "healthy";
  bundle.current_journal_health = "healthy";
  bundle.provenance.workspace_id = "ws_1";
  bundle.provenance.canonical_root = "/w";
  return bundle;
}

TEST(ContextBundleRecordsTest, BundleWithoutAnchorOrDisclosureLeavesBothKeysOut) {
  // Empty lists are written as [], unlike absent optionals, which lose their key. Provenance
  // therefore has five keys here.
  EXPECT_EQ(to_json_text(serialize_context_bundle(bare_bundle())),
            R"({"budget_tokens":100,"compiled_markdown":"# ws","current_journal_health":"healthy",)"
            R"("evidence_health":"healthy","provenance":{"canonical_root":"/w","included_memory_ids":[],)"
            R"("retrieval_partial":false,"retrieval_total_count":0,"workspace_id":"ws_1"},)"
            R"("retrieval_partial":false,"retrieval_total_count":0,)"
            R"("sections":[{"byte_count":4,"content":"# ws","kind":"workspace_header","title":"Workspace",)"
            R"("token_estimate":1,"truncated":false}],"total_tokens":1,"truncated":false,"warnings":[],)"
            R"("workspace_id":"ws_1"})");
}

TEST(ContextBundleRecordsTest, BundleWithEverythingPresent) {
  ContextBundle bundle = bare_bundle();
  bundle.anchor_journal_health = "degraded";
  bundle.provenance.selected_task_id = "task_1";
  bundle.provenance.anchor_checkpoint_id = "chk_1";
  bundle.provenance.first_event_seq = 4;
  bundle.provenance.last_event_seq = 9;
  bundle.provenance.repo_fingerprint = "ff";
  RetrievalTrace trace;
  // The counters stay at zero although one reference is included. The expected text shows them as
  // 0, so the serializer writes the stored numbers and does not derive them from the lists.
  trace.algorithm_version = "tessarune_context_retrieval_v1";
  trace.included_refs = {"memory:mem_1"};
  trace.trace = {
      RetrievalEvidenceItem{"memory:mem_1", "active_memories", 1, 0.75, "included", "SCORE_RANKED", 3, false}};
  bundle.disclosure = trace;
  JsonValue value = serialize_context_bundle(bundle);
  // The twelve keys of the bare bundle plus anchor_journal_health and disclosure make 14.
  // Provenance grows from five to ten through its five optional members.
  EXPECT_EQ(value.size(), 14u);
  EXPECT_EQ(value["anchor_journal_health"], "degraded");
  EXPECT_EQ(value["provenance"].size(), 10u);
  EXPECT_EQ(value["disclosure"], serialize_retrieval_trace(trace));
  EXPECT_EQ(to_json_text(value["disclosure"]),
            R"({"algorithm_version":"tessarune_context_retrieval_v1","budget_excluded_count":0,"candidate_count":0,)"
            R"("included_count":0,"included_refs":["memory:mem_1"],"irrelevant_excluded_count":0,)"
            R"("tombstone_filtered_count":0,"trace":[{"decision":"included","evidence_ref":"memory:mem_1","rank":1,)"
            R"("reason_code":"SCORE_RANKED","score":0.75,"section":"active_memories","token_estimate":3,)"
            R"("tombstoned":false}]})");
}

TEST(ContextBundleRecordsTest, EvidenceItemOptionalMembers) {
  // Rank and score are the two empty members, so six of the eight keys are written.
  RetrievalEvidenceItem item{
      "workspace:ws_1", "workspace_header", std::nullopt, std::nullopt, "excluded", "BUDGET_EXCLUDED", 2, false};
  EXPECT_EQ(serialize_retrieval_evidence_item(item).size(), 6u);
  // A score that is present but not a number keeps its key and becomes null, because JSON has no
  // NaN. Readers can thus meet a missing score as well as a null one.
  item.score = std::numeric_limits<double>::quiet_NaN();
  JsonValue value = serialize_retrieval_evidence_item(item);
  EXPECT_EQ(value.size(), 7u);
  EXPECT_TRUE(value["score"].is_null());
}

TEST(ContextBundleRecordsTest, SectionKinds) {
  EXPECT_EQ(deserialize_context_section_kind(JsonValue("instruction_docs")).value(),
            ContextSectionKind::instruction_docs);
  // Fixes the numeric value as well as the text. The position matches the list in the error
  // message below, counted from 0, so reordering the kinds would break this.
  EXPECT_EQ(static_cast<int>(ContextSectionKind::instruction_docs), 3);
  EXPECT_EQ(deserialize_context_section_kind(JsonValue("instruction_doc")).error(),
            "unknown variant `instruction_doc`, expected one of `workspace_header`, `active_task`, "
            "`dev_state_summary`, `instruction_docs`, `active_memories`, `git_drift`, `recent_events`");
  EXPECT_EQ(format_context_section_kind(ContextSectionKind::recent_events), "recent_events");
  // An include_sections list keeps the elements that name a kind, in order, with repetitions.
  std::vector<ContextSectionKind> kept;
  // Wrong case, numbers and null all fail to convert and are skipped, leaving three of the six
  // elements. The parsed array is itself the range expression, so it lives until the loop ends.
  for (const auto& element : JsonValue::parse(R"(["git_drift","Git_drift",5,"recent_events","git_drift",null])"))
    if (auto kind = deserialize_context_section_kind(element)) kept.push_back(*kind);
  EXPECT_EQ(kept, (std::vector<ContextSectionKind>{ContextSectionKind::git_drift, ContextSectionKind::recent_events,
                                                   ContextSectionKind::git_drift}));
}

}  // namespace
}  // namespace tessarune
