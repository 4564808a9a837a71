/*
 * Builds context bundles from a seeded store and checks what the builder selects, filters, warns
 * about and refuses. Each test first writes tasks, checkpoints, events, memories and tombstones
 * through the ContextStore helpers, then calls the builder and reads the sections, provenance and
 * disclosure trace of the result. The order of seeding matters: events count from the latest
 * checkpoint, and some refusals depend on whether a task is active yet. A tombstoned item named in
 * the request makes the build fail, whereas one the builder picked by itself leads to a warning.
 */
#include <gtest/gtest.h>

#include "context/context_store_fixture.h"
#include "harness/context_builder/context_access.h"
#include "harness/context_builder/context_text.h"

namespace tessarune::test {
namespace {

using K = ContextSectionKind;

// Adds the build call and small readers for its result to the store fixture. Tests that expect a
// refusal use build, and those that expect a bundle use built.
class ContextAssembly : public ContextStore {
 protected:
  Result<ContextBundle> build(BuildContextRequest request) {
    // Lets a test leave the workspace out of its request; a test that needs another one, such as
    // the unknown 'ws_none', names it.
    if (request.workspace_id.empty()) request.workspace_id = "ws_a";
    return with_db_build_context(db_, request, roots());
  }
  // A failed build is recorded as a non-fatal failure and gives an empty bundle, so the test runs
  // on and its later expectations fail too.
  ContextBundle built(BuildContextRequest request) {
    Result<ContextBundle> bundle = build(std::move(request));
    EXPECT_TRUE(bundle) << bundle.error();
    return bundle ? *bundle : ContextBundle{};
  }
  static std::vector<K> kinds(const ContextBundle& bundle) {
    std::vector<K> out;
    for (const ContextSection& section : bundle.sections) out.push_back(section.kind);
    return out;
  }
  // Needs a bundle built with include_disclosure, since it reads the trace without checking that
  // there is one. The pointer refers into that bundle, which must outlive it, and is null when no
  // item has the reference.
  static const RetrievalEvidenceItem* entry(const ContextBundle& bundle, std::string_view ref) {
    for (const RetrievalEvidenceItem& item : bundle.disclosure->trace)
      if (item.evidence_ref == ref) return &item;
    return nullptr;
  }
};

TEST_F(ContextAssembly, FullBundleOfAWorkspace) {
  write_file(root() / "alpha" / "AGENTS.md", "Use tabs.\nNever push.\n");
  // MISSING.md is never written, so one reference resolves to a document and the other must show
  // up in the trace as FILE_MISSING.
  set_instruction_refs("ws_a", R"(["AGENTS.md","MISSING.md"])");
  const std::string task = start_task("ws_a", "Flaky", "Fix the flaky build");
  // The checkpoint comes before the two events because the events section lists what happened
  // since the anchor; without an anchor there would be no such section.
  const std::string anchor = checkpoint("ws_a", task);
  event("ws_a", task, "edited main.rs");
  // The password is there to be redacted: the compiled text must not contain it.
  event("ws_a", task, "edited lib.rs password=hunter2");
  // mem_1 has the lower confidence, so it can rank first only if the words of the task's objective
  // count in the score.
  memory("ws_a", "mem_1", "flaky-build", "retry the build", "gotcha", 0.5);
  memory("ws_a", "mem_2", "style", "tabs", "convention", 0.9);

  const ContextBundle bundle = built({.include_disclosure = true});
  EXPECT_EQ(kinds(bundle), (std::vector<K>{K::workspace_header, K::active_task, K::dev_state_summary,
                                           K::instruction_docs, K::active_memories, K::git_drift, K::recent_events}));
  EXPECT_EQ(bundle.budget_tokens, 4000u);
  EXPECT_FALSE(bundle.truncated);
  EXPECT_EQ(bundle.evidence_health, "healthy");
  EXPECT_EQ(bundle.anchor_journal_health, "healthy");
  EXPECT_TRUE(bundle.warnings.empty());
  // The total is the estimate of the whole compiled text, separators included, not a sum over the
  // sections.
  EXPECT_EQ(bundle.total_tokens, estimate_tokens(bundle.compiled_markdown));
  EXPECT_FALSE(bundle.compiled_markdown.contains("hunter2"));
  EXPECT_EQ(bundle.provenance.selected_task_id, task);
  EXPECT_EQ(bundle.provenance.anchor_checkpoint_id, anchor);
  // The objective's "flaky" and "build" lift mem_1 (1.0 + 0.5 + 0.5) above mem_2 (1.8).
  EXPECT_EQ(bundle.provenance.included_memory_ids, (std::vector<std::string>{"mem_1", "mem_2"}));
  EXPECT_EQ(bundle.provenance.retrieval_total_count, 2u);
  ASSERT_TRUE(bundle.provenance.first_event_seq && bundle.provenance.last_event_seq);
  // Strictly less, which shows that both events are covered and not just one.
  EXPECT_LT(*bundle.provenance.first_event_seq, *bundle.provenance.last_event_seq);

  ASSERT_TRUE(bundle.disclosure);
  const RetrievalTrace& trace = *bundle.disclosure;
  EXPECT_EQ(trace.algorithm_version, "tessarune_context_retrieval_v1");
  // Both counts must agree with the lists they summarise, whatever the number of candidates.
  EXPECT_EQ(trace.candidate_count, trace.trace.size());
  EXPECT_EQ(trace.included_count, trace.included_refs.size());
  EXPECT_EQ(trace.trace.front().evidence_ref, "workspace:ws_a");
  EXPECT_EQ(entry(bundle, "instruction:AGENTS.md")->reason_code, "INSTRUCTION_DOC");
  EXPECT_EQ(entry(bundle, "instruction:MISSING.md")->reason_code, "FILE_MISSING");
  EXPECT_EQ(entry(bundle, "memory:mem_1")->rank, 1u);
  EXPECT_EQ(entry(bundle, "checkpoint:" + anchor)->reason_code, "LATEST_ANCHOR_SELECTED");
  EXPECT_EQ(entry(bundle, "git_drift:ws_a")->reason_code, "GIT_DRIFT");

  // The same bundle without the disclosure.
  ContextBundle plain = built({});
  EXPECT_FALSE(plain.disclosure);
  // The disclosure is the one field allowed to differ, so it is copied over and the serialized
  // forms are compared whole. Asking for the trace must not alter the bundle itself.
  plain.disclosure = bundle.disclosure;
  EXPECT_EQ(serialize_context_bundle(plain), serialize_context_bundle(bundle));
}

TEST_F(ContextAssembly, SectionSelection) {
  start_task("ws_a");
  EXPECT_EQ(kinds(built({.include_sections = std::vector{K::recent_events, K::workspace_header}})),
            (std::vector<K>{K::workspace_header}));  // no anchor: no events section
  // An empty list is not the same as no list: no list selects the full set of sections, while an
  // empty one selects none and leaves the compiled text empty, without even a separator.
  const ContextBundle empty = built({.include_sections = std::vector<K>{}});
  EXPECT_TRUE(empty.sections.empty());
  EXPECT_EQ(empty.compiled_markdown, "");
  // A task id is not looked at when no section needs a task, nor a checkpoint id without drift or events.
  EXPECT_TRUE(build({.task_id = "task_missing", .checkpoint_id = "chk_missing",
                     .include_sections = std::vector{K::workspace_header}}));
  EXPECT_TRUE(build({.checkpoint_id = "chk_missing", .include_sections = std::vector{K::active_task}}));
}

// Budgets are held between 200 and 32000 tokens. Zero is an explicit value and is raised to 200;
// it does not mean the default of 4000, which applies when the field is absent.
TEST_F(ContextAssembly, BudgetIsClamped) {
  EXPECT_EQ(built({.budget_tokens = 0}).budget_tokens, 200u);
  EXPECT_EQ(built({.budget_tokens = 150}).budget_tokens, 200u);
  EXPECT_EQ(built({.budget_tokens = 1000000}).budget_tokens, 32000u);
}

// The steps build on each other. At first only ws_b has a task, so a checkpoint asked for in ws_a
// has no task to be looked up under; once ws_a has one, the same request fails with "not found"
// instead.
TEST_F(ContextAssembly, RefusalsOfExplicitTasksAndCheckpoints) {
  const std::string other = start_task("ws_b");
  EXPECT_EQ(build({.task_id = other}).error(),
            "TASK_WORKSPACE_MISMATCH: Task '" + other + "' does not belong to workspace 'ws_a'");
  EXPECT_EQ(build({.task_id = "task_none"}).error(), "TASK_NOT_FOUND: Task 'task_none' does not exist");
  EXPECT_EQ(build({.checkpoint_id = "chk_x"}).error(),
            "CHECKPOINT_TASK_SELECTION_REQUIRED: Cannot resolve explicit checkpoint 'chk_x' without selected task");
  const std::string task = start_task("ws_a");
  EXPECT_EQ(build({.checkpoint_id = "chk_x"}).error(),
            "CHECKPOINT_NOT_FOUND: Checkpoint 'chk_x' not found for task '" + task + "'");
  tombstone("ws_a", "task", task);
  EXPECT_EQ(build({.task_id = task}).error(),
            "EVIDENCE_TOMBSTONED: Task '" + task + "' is tombstoned under retention policy");
  // No checkpoint with this id was created and the task of ws_a is tombstoned by now, yet the
  // answer names the tombstone. The checkpoint's tombstone must therefore be tested before the
  // task selection and the lookup.
  tombstone("ws_a", "checkpoint", "chk_gone");
  EXPECT_EQ(build({.checkpoint_id = "chk_gone"}).error(),
            "EVIDENCE_TOMBSTONED: Checkpoint 'chk_gone' is tombstoned under retention policy");
  EXPECT_EQ(build({.workspace_id = "ws_none"}).error(),
            "WORKSPACE_NOT_FOUND: Workspace 'ws_none' not found in registry");
}

// Unlike the explicit requests above, items the builder selects by default do not stop the build
// when they are tombstoned.
TEST_F(ContextAssembly, TombstonedActiveTaskAndLatestCheckpoint) {
  const std::string task = start_task("ws_a");
  const std::string anchor = checkpoint("ws_a", task);
  tombstone("ws_a", "checkpoint", anchor);
  ContextBundle bundle = built({.include_disclosure = true});
  EXPECT_EQ(bundle.warnings, (std::vector<std::string>{"ANCHOR_CHECKPOINT_TOMBSTONED: Anchor checkpoint '" + anchor +
                                                       "' is tombstoned under retention policy"}));
  // No value at all, rather than "healthy" or "degraded": a tombstoned anchor reports no journal
  // health.
  EXPECT_FALSE(bundle.anchor_journal_health);
  EXPECT_TRUE(entry(bundle, "checkpoint:" + anchor)->tombstoned);

  // With the task gone there is no task whose anchor could be looked up, so the checkpoint's
  // warning disappears and the filtered count is 1, not 2.
  tombstone("ws_a", "task", task);
  bundle = built({.include_disclosure = true});
  EXPECT_EQ(bundle.warnings,
            (std::vector<std::string>{"ACTIVE_TASK_TOMBSTONED: Active task '" + task +
                                      "' is tombstoned under retention policy"}));
  EXPECT_FALSE(bundle.provenance.selected_task_id);
  EXPECT_EQ(bundle.disclosure->tombstone_filtered_count, 1u);
  EXPECT_TRUE(bundle.compiled_markdown.contains("*No active task currently selected in this workspace.*"));
  // Warnings come before the sections in the compiled text.
  EXPECT_TRUE(bundle.compiled_markdown.starts_with("> [!WARNING]\n"));
}

// The health at the time of the checkpoint and the current health are reported separately, and
// evidence_health is degraded as soon as one of them is.
TEST_F(ContextAssembly, DegradedJournalAndAnchor) {
  const std::string task = start_task("ws_a");
  // Degraded only while the checkpoint is written, so that the flag is stored with the anchor but
  // no longer holds when the bundle is built.
  set_journal_degraded(true);
  checkpoint("ws_a", task);
  set_journal_degraded(false);
  ContextBundle bundle = built({});
  EXPECT_EQ(bundle.evidence_health, "degraded");
  EXPECT_EQ(bundle.current_journal_health, "healthy");
  EXPECT_EQ(bundle.anchor_journal_health, "degraded");
  EXPECT_EQ(bundle.warnings,
            (std::vector<std::string>{
                "ANCHOR_JOURNAL_DEGRADED: Anchor checkpoint was recorded during degraded journal state"}));
  // Now both are degraded, and the warning about the journal itself has to come first.
  set_journal_degraded(true);
  bundle = built({});
  EXPECT_EQ(bundle.current_journal_health, "degraded");
  EXPECT_EQ(bundle.warnings.front(), "JOURNAL_DEGRADED: Event journal has encountered operational degradation");
}

TEST_F(ContextAssembly, JournalDeltaKeepsTheNewestHundredAndHidesTombstones) {
  const std::string task = start_task("ws_a");
  const std::string anchor = checkpoint("ws_a", task);
  // Belongs to the anchor, so it is neither shown nor counted: the heading below says 150, not
  // 151.
  event("ws_a", task, "of the anchor itself", anchor);
  std::vector<JournalEvent> events;
  for (int i = 0; i < 150; ++i) events.push_back(event("ws_a", task, "event " + std::to_string(i)));
  // A tombstone may name an event by its id alone or by "sequence:id". One of each is used, on the
  // two newest events.
  tombstone("ws_a", "event", events[149].event_id);
  tombstone("ws_a", "event", std::to_string(events[148].event_seq) + ":" + events[148].event_id);

  // The largest budget, so the cut comes from the limit of one hundred events and not from a lack
  // of tokens.
  const ContextBundle bundle =
      built({.budget_tokens = 32000, .include_sections = std::vector{K::recent_events}, .include_disclosure = true});
  ASSERT_EQ(bundle.sections.size(), 1u);
  EXPECT_TRUE(bundle.truncated);
  EXPECT_TRUE(bundle.sections[0].truncated);
  EXPECT_TRUE(bundle.sections[0].content.starts_with("### Recent Journal Events (since anchor, 150 events total)\n"));
  EXPECT_TRUE(
      bundle.compiled_markdown.ends_with("<!-- CONTEXT_TRUNCATED: Budget constraint (32000 tokens) enforced -->\n"));
  // The newest hundred of events 0 to 149 are 50 to 149. Tombstones are taken out after that
  // limit, so 149 and 148 leave 98 events, 50 to 147; filtering first would have reached back to
  // event 48.
  EXPECT_EQ(bundle.provenance.first_event_seq, events[50].event_seq);
  EXPECT_EQ(bundle.provenance.last_event_seq, events[147].event_seq);
  EXPECT_EQ(bundle.disclosure->tombstone_filtered_count, 2u);
  EXPECT_TRUE(entry(bundle, "event:" + std::to_string(events[149].event_seq) + ":" + events[149].event_id)->tombstoned);
  EXPECT_FALSE(bundle.compiled_markdown.contains("of the anchor itself"));
}

TEST_F(ContextAssembly, MemoryPoolFiltersAndPartialRetrieval) {
  for (int i = 0; i < 120; ++i)
    memory("ws_a", "mem_" + std::to_string(i), "key" + std::to_string(i), "content", i % 2 ? "gotcha" : "general");
  // Superseded, so it is not a candidate: the total stays at 120.
  memory("ws_a", "mem_old", "old", "superseded", "general", 1.0, "[]", "superseded");
  tombstone("ws_a", "memory", "mem_119");

  ContextBundle bundle = built({.include_sections = std::vector{K::active_memories}, .include_disclosure = true});
  EXPECT_EQ(bundle.warnings,
            (std::vector<std::string>{
                "RETRIEVAL_PARTIAL: Active memory candidate pool exceeds limit (100 of 120 inspected)"}));
  EXPECT_TRUE(bundle.retrieval_partial);
  // The total includes the tombstoned mem_119, which is filtered only after the pool has been
  // taken.
  EXPECT_EQ(bundle.retrieval_total_count, 120u);
  EXPECT_EQ(bundle.disclosure->tombstone_filtered_count, 1u);

  bundle = built({.categories = std::vector{MemoryCategory::gotcha},
                  .include_sections = std::vector{K::active_memories},
                  .include_disclosure = true});
  EXPECT_EQ(bundle.disclosure->irrelevant_excluded_count, 50u);  // mem_20..mem_118, even ones

  bundle = built({.categories = std::vector<MemoryCategory>{},
                  .include_sections = std::vector{K::active_memories},
                  .include_disclosure = true});
  // An empty category list matches nothing, whereas an absent one does not filter. The pool of 100
  // less the tombstoned memory leaves 99, all counted as irrelevant, and the section is left out.
  EXPECT_TRUE(bundle.sections.empty());
  EXPECT_EQ(bundle.disclosure->irrelevant_excluded_count, 99u);
}

}  // namespace
}  // namespace tessarune::test
