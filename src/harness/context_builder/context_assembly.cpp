/*
 * Assembles the context bundle of a request from database rows, the captured development state and
 * the workspace's instruction documents. ContextEvidence is the state the steps share: task and
 * anchor are selected first, the drift, event and memory steps add their findings, build_sections
 * renders them, and fit_context_budget applies the budget. The order matters, because drift and
 * events need the anchor, ranking uses the task's objective, and the banner shows warnings
 * gathered by earlier steps. A step whose section was not requested leaves its evidence empty.
 */
#include "harness/context_builder/context_assembly.h"

#include <algorithm>
#include "harness/context_builder/text_fill.h"
#include <ranges>
#include <unordered_set>

#include "harness/context_builder/context_selection.h"
#include "harness/context_builder/dev_state_drift.h"
#include "harness/context_builder/instruction_documents.h"
#include "harness/context_builder/journal_delta.h"
#include "harness/context_builder/memory_ranking.h"
#include "harness/memory/evidence_tombstones.h"
#include "harness/memory/memory_queries.h"
#include "harness/workspace/dev_state.h"
#include "harness/workspace/workspace_registry.h"

namespace tessarune {
namespace {

using K = ContextSectionKind;

constexpr std::uint64_t kDeltaEventLimit = 100;
constexpr std::uint64_t kMemoryCandidateLimit = 100;
// Also compared with the health text stored in the anchor checkpoint, so it must stay equal to the
// text create_checkpoint_row stores.
constexpr std::string_view kDegraded = "degraded";
constexpr std::string_view kHealthy = "healthy";

void add_warning_once(std::vector<std::string>& warnings, std::string_view code, std::string text) {
  // The code is looked for anywhere in the earlier texts, so a warning is also dropped when
  // another one merely mentions its code.
  if (std::ranges::any_of(warnings, [&](const std::string& w) { return w.contains(code); })) return;
  warnings.push_back(std::move(text));
}

std::set<ContextSectionKind> requested_sections(const BuildContextRequest& request) {
  // An absent list asks for all kinds, while a list that is present but empty asks for none. The
  // cast from index to kind holds only while the enumerators run from 0 without gaps, one for each
  // text.
  if (!request.include_sections) {
    std::set<ContextSectionKind> all;
    for (std::size_t i = 0; i < EnumTexts<ContextSectionKind>::texts.size(); ++i)
      all.insert(static_cast<ContextSectionKind>(i));
    return all;
  }
  return {request.include_sections->begin(), request.include_sections->end()};
}

void analyze_drift(ContextEvidence& evidence) {
  // Without an anchor there is nothing to compare with, so drift stays unset and build_sections
  // leaves the section out.
  if (!evidence.requests(K::git_drift) || !evidence.anchor || !evidence.live_dev_state) return;
  evidence.drift = analyze_dev_state_drift(evidence.anchor->dev_state, *evidence.live_dev_state);
  if (evidence.drift->completeness == DriftCompleteness::partial)
    add_warning_once(evidence.warnings, "DRIFT_PARTIAL_TRUNCATED",
                     "DRIFT_PARTIAL_TRUNCATED: Drift analysis is partial due to truncated changed files or unknown git "
                     "status");
}

// An event is hidden by a tombstone of "<event_seq>:<event_id>" (as retention writes
// them) or of its bare id.
bool event_tombstoned(const std::unordered_set<std::string>& tombstoned, const JournalEvent& event) {
  return tombstoned.contains(fill_text("{}:{}", event.event_seq, event.event_id)) ||
         tombstoned.contains(event.event_id);
}

Result<void> fetch_delta(SqliteConnection& connection, ContextEvidence& evidence) {
  if (!evidence.requests(K::recent_events) || !evidence.anchor) return {};
  // Set before the queries, so that build_sections can tell a delta that was looked up from one
  // that was not requested or had no anchor.
  evidence.delta_fetched = true;
  evidence.delta_total = TRY(count_journal_delta_events(connection, *evidence.anchor));
  const std::unordered_set<std::string> tombstoned =
      TRY(load_tombstoned_record_ids(connection, evidence.workspace.workspace_id, "event"));
  std::vector<JournalEvent> newest_first = TRY(fetch_journal_delta_newest_first(
      connection, *evidence.anchor, kDeltaEventLimit, JournalDeltaReader::context_bundle));
  // Tombstones are applied after the limit. If 4 of 100 fetched events are tombstoned, 96 are kept
  // and no older events are read in their place; delta_total is not reduced either.
  for (JournalEvent& event : newest_first) {
    if (event_tombstoned(tombstoned, event))
      evidence.tombstoned_events.push_back(tombstone_exclusion(event_evidence_ref(event), "recent_events"));
    else evidence.kept_events.push_back(std::move(event));
  }
  // The newest events were read first so that the limit drops the oldest; reversing puts the kept
  // ones back in chronological order.
  std::ranges::reverse(evidence.kept_events);
  return {};
}

// `current` reflects the journal flag of this call and `anchor` the health stored with the
// checkpoint, unset without one. `evidence` is degraded when either is: a healthy journal with a
// degraded anchor gives current "healthy" but evidence "degraded".
struct JournalHealth {
  std::string current;
  std::string evidence;
  std::optional<std::string> anchor;
};

JournalHealth judge_journal_health(ContextEvidence& evidence) {
  JournalHealth health;
  health.current = std::string(evidence.journal_degraded ? kDegraded : kHealthy);
  bool anchor_degraded = false;
  if (evidence.anchor) {
    health.anchor = evidence.anchor->journal_health;
    anchor_degraded = *health.anchor == kDegraded;
  }
  health.evidence = std::string(evidence.journal_degraded || anchor_degraded ? kDegraded : kHealthy);
  if (anchor_degraded)
    add_warning_once(evidence.warnings, "ANCHOR_JOURNAL_DEGRADED",
                     "ANCHOR_JOURNAL_DEGRADED: Anchor checkpoint was recorded during degraded journal state");
  return health;
}

Result<void> rank_memories(SqliteConnection& connection, ContextEvidence& evidence,
                           const BuildContextRequest& request) {
  if (!evidence.requests(K::active_memories)) return {};
  evidence.memories_fetched = true;
  MemoryListQuery query;
  query.lifecycle_state = MemoryLifecycleState::active;
  query.limit = kMemoryCandidateLimit;
  MemoryPage page = TRY(list_memories_page_in(connection, evidence.workspace.workspace_id, query));
  // The 100 in this text is written out, so it has to change together with kMemoryCandidateLimit.
  if (page.has_more)
    evidence.warnings.push_back(fill_text(
        "RETRIEVAL_PARTIAL: Active memory candidate pool exceeds limit (100 of {} inspected)", page.total_count));
  evidence.retrieval_partial = page.has_more;
  evidence.retrieval_total_count = page.total_count;
  const std::unordered_set<std::string> tombstoned =
      TRY(load_tombstoned_record_ids(connection, evidence.workspace.workspace_id, "memory"));

  std::vector<MemoryRecord> candidates;
  for (MemoryRecord& memory : page.memories) {
    std::string evidence_ref = "memory:" + memory.memory_id;
    // The tombstone test comes first, so a memory that is tombstoned and also outside the
    // categories is reported once, as tombstoned. A category list that is present but empty
    // excludes all the remaining memories.
    if (tombstoned.contains(memory.memory_id)) {
      evidence.tombstoned_memories.push_back(tombstone_exclusion(std::move(evidence_ref), "active_memories"));
    } else if (request.categories && std::ranges::find(*request.categories, memory.category) ==
                                         request.categories->end()) {
      evidence.category_excluded_memories.push_back(category_exclusion(std::move(evidence_ref)));
    } else {
      candidates.push_back(std::move(memory));
    }
  }
  RankingInputs inputs{request.query, std::nullopt, request.categories};
  if (evidence.task) inputs.objective = evidence.task->objective;
  evidence.fitting.ranked_memories = rank_memory_candidates(std::move(candidates), inputs);
  // Starts at the full count, so build_sections first renders the section with all ranked
  // memories, before the budget is applied.
  evidence.fitting.shown_memories = evidence.fitting.ranked_memories.size();
  return {};
}

// The order of the pushes is the order of the sections handed to the budget fitting. Sections
// without content are mostly left out, but a requested active_task section is made even without a
// task, from a null pointer.
void build_sections(ContextEvidence& evidence) {
  BudgetFitting& fitting = evidence.fitting;
  std::vector<ContextSection>& sections = fitting.sections;
  if (evidence.requests(K::workspace_header))
    sections.push_back(make_context_section(K::workspace_header, workspace_header_text(evidence.workspace)));
  if (evidence.requests(K::active_task))
    sections.push_back(
        make_context_section(K::active_task, active_task_text(evidence.task ? &*evidence.task : nullptr)));
  // The dereference below relies on build_context_bundle_in having stored the live state whenever
  // this section is requested; the two conditions must stay in step.
  if (evidence.requests(K::dev_state_summary))
    sections.push_back(
        make_context_section(K::dev_state_summary, dev_state_summary_text(evidence.live_dev_state->git)));
  if (evidence.requests(K::instruction_docs))
    if (std::optional<ContextSection> documents = build_instruction_section(fitting.documents))
      sections.push_back(std::move(*documents));
  if (evidence.requests(K::active_memories) && !fitting.ranked_memories.empty())
    sections.push_back(make_context_section(
        K::active_memories, active_memories_text(fitting.ranked_memories, fitting.shown_memories, false)));
  if (evidence.drift) sections.push_back(make_context_section(K::git_drift, git_drift_text(*evidence.drift)));
  if (evidence.delta_fetched && !evidence.kept_events.empty()) {
    ContextSection events =
        make_context_section(K::recent_events, recent_events_text(evidence.kept_events, evidence.delta_total));
    // Compares the total, not the kept events: 130 events since the anchor mark the section as
    // truncated, exactly 100 do not.
    events.truncated = evidence.delta_total > kDeltaEventLimit;
    sections.push_back(std::move(events));
  }
  fitting.shown_events = evidence.kept_events.size();
  // Records cuts made before the budget fitting, and only those of the documents and the events;
  // the flag ends up as the bundle's `truncated`.
  fitting.cut = std::ranges::any_of(sections, [](const ContextSection& s) {
    return s.truncated && (s.kind == K::instruction_docs || s.kind == K::recent_events);
  });
}

}  // namespace

Result<ContextBundle> build_context_bundle_in(SqliteConnection& connection, const WorkspaceRecord& workspace,
                                              const DevState& live_dev_state, const BuildContextRequest& request,
                                              const std::vector<std::string>& allowed_roots, bool journal_degraded) {
  ContextEvidence evidence;
  evidence.workspace = workspace;
  evidence.budget = effective_context_budget(request.budget_tokens);
  evidence.requested = requested_sections(request);
  evidence.journal_degraded = journal_degraded;
  if (journal_degraded)
    evidence.warnings.emplace_back("JOURNAL_DEGRADED: Event journal has encountered operational degradation");
  if (evidence.requests(K::dev_state_summary) || evidence.requests(K::git_drift))
    evidence.live_dev_state = live_dev_state;

  // The task is selected before the anchor, whose selection receives the evidence with the task
  // already in it.
  TRY_STATUS(select_context_task(connection, evidence, request));
  TRY_STATUS(select_context_anchor(connection, evidence, request, allowed_roots));
  analyze_drift(evidence);
  TRY_STATUS(fetch_delta(connection, evidence));
  // Has to precede the banner, because it can still add the warning about a degraded anchor.
  const JournalHealth health = judge_journal_health(evidence);
  TRY_STATUS(rank_memories(connection, evidence, request));
  if (evidence.requests(K::instruction_docs))
    evidence.fitting.documents = read_instruction_documents(workspace, allowed_roots);

  // Built after the steps that add warnings; one added below this line would reach bundle.warnings
  // but not the banner.
  evidence.fitting.banner = warning_banner(health.evidence, health.current, evidence.warnings);
  build_sections(evidence);
  TRY_STATUS(fit_context_budget(evidence.fitting, evidence.budget));

  ContextBundle bundle;
  bundle.workspace_id = workspace.workspace_id;
  // Sections, markdown and the cut flag are read after the fitting, which works on the same
  // object; before it, compiled_markdown has not been filled here.
  bundle.sections = evidence.fitting.sections;
  bundle.compiled_markdown = evidence.fitting.compiled_markdown;
  // Estimated from the final markdown as a whole, not summed over the sections.
  bundle.total_tokens = estimate_tokens(bundle.compiled_markdown);
  bundle.budget_tokens = evidence.budget;
  bundle.truncated = evidence.fitting.cut;
  bundle.evidence_health = health.evidence;
  bundle.current_journal_health = health.current;
  bundle.anchor_journal_health = health.anchor;
  bundle.warnings = evidence.warnings;
  bundle.retrieval_partial = evidence.retrieval_partial;
  bundle.retrieval_total_count = evidence.retrieval_total_count;
  bundle.provenance = context_provenance(evidence);
  RetrievalTrace trace = build_retrieval_trace(evidence);
  // The trace is built in any case but attached only when the request's flag equals true;
  // otherwise `disclosure` keeps its default.
  if (request.include_disclosure == true) bundle.disclosure = std::move(trace);
  return bundle;
}

// For a caller that already has a connection. Unlike with_db_build_context, it captures the
// repository state here, so that work falls within any lock or transaction the caller holds.
Result<ContextBundle> build_context_bundle(SqliteConnection& connection, const BuildContextRequest& request,
                                           const std::vector<std::string>& allowed_roots, bool journal_degraded) {
  const WorkspaceRecord workspace = TRY(resolve_workspace_read_only(connection, request.workspace_id, allowed_roots));
  const DevState live = capture_dev_state(workspace.canonical_root);
  return build_context_bundle_in(connection, workspace, live, request, allowed_roots, journal_degraded);
}

}  // namespace tessarune
