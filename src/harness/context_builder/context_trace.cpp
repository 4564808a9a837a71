/*
 * Turns the gathered evidence of a context bundle into two accounts of it: the provenance, which
 * names what the bundle finally holds, and the retrieval trace, which lists candidates with the
 * decision and reason for them. Both read the same ContextEvidence through the same helpers for
 * surviving sections, shown events and shown memories, so they agree on what was kept. The
 * evidence must therefore already carry the outcome of the fitting to the budget when either is
 * built. The exclusion builders near the end make finished entries in the same shape, and the
 * trace copies such prepared entries in unchanged.
 */
#include <algorithm>
#include "harness/context_builder/text_fill.h"
#include <span>

#include "harness/context_builder/context_evidence.h"
#include "records/enum_texts.h"

namespace tessarune {
namespace {

// The tally in build_retrieval_trace compares decisions with this same text, so an entry spelled
// otherwise would drop out of the included references.
constexpr std::string_view kIncluded = "included";
constexpr std::string_view kExcluded = "excluded";

RetrievalEvidenceItem item(std::string evidence_ref, std::string_view section, std::string_view decision,
                           std::string_view reason, std::uint64_t tokens) {
  RetrievalEvidenceItem entry;
  entry.evidence_ref = std::move(evidence_ref);
  entry.section = std::string(section);
  entry.decision = std::string(decision);
  entry.reason_code = std::string(reason);
  entry.token_estimate = tokens;
  return entry;
}

std::string_view name_of(ContextSectionKind kind) { return enum_text(kind); }

// Searches the sections left after fitting, so null means the section is not in the bundle,
// whether it was dropped or never made. The pointer leads into the evidence and lasts only as long
// as its section list stays unchanged.
const ContextSection* final_section(const ContextEvidence& evidence, ContextSectionKind kind) {
  const std::vector<ContextSection>& sections = evidence.fitting.sections;
  const auto found = std::ranges::find(sections, kind, &ContextSection::kind);
  return found == sections.end() ? nullptr : &*found;
}

// An anchor checkpoint has no section of its own. It counts as used when at least one of the two
// sections derived from it survived.
bool has_anchor_section(const ContextEvidence& evidence) {
  return final_section(evidence, ContextSectionKind::git_drift) != nullptr ||
         final_section(evidence, ContextSectionKind::recent_events) != nullptr;
}

// Takes the tail of the ascending list, the most recent events: with 10 kept and 4 shown, indexes
// 6 to 9. The minimum is needed because asking a span for more than it holds is undefined. The
// result is a view into the evidence, not a copy.
std::span<const JournalEvent> shown_events(const ContextEvidence& evidence) {
  const std::span<const JournalEvent> kept = evidence.kept_events;
  return kept.last(std::min(evidence.fitting.shown_events, kept.size()));
}

// Takes the head of the ranking, the best scores, with the same clamp as shown_events.
std::span<const ScoredMemory> shown_memories(const ContextEvidence& evidence) {
  const std::span<const ScoredMemory> ranked = evidence.fitting.ranked_memories;
  return ranked.first(std::min(evidence.fitting.shown_memories, ranked.size()));
}

// Writes nothing when the section is absent. A caller that wants a dropped section to appear as
// excluded must add that entry itself, as build_retrieval_trace does for the git drift.
void add_section_entry(std::vector<RetrievalEvidenceItem>& trace, const ContextEvidence& evidence,
                       ContextSectionKind kind, std::string evidence_ref, std::string_view reason) {
  if (const ContextSection* section = final_section(evidence, kind))
    trace.push_back(item(std::move(evidence_ref), name_of(kind), kIncluded, reason, section->token_estimate));
}

// Estimates one document's own block, with its path line and code fence, so each document gets its
// own count instead of the section's. A path "A.md" with the single line "hi" fills 31 characters,
// which gives 8 tokens.
std::uint64_t document_tokens(const InstructionDocument& document) {
  std::string lines;
  for (std::size_t i = 0; i < document.kept_lines.size(); ++i) {
    // The separator goes between lines only, since the template supplies the line feed after the
    // last one.
    if (i > 0) lines += '\n';
    lines += document.kept_lines[i];
  }
  return estimate_tokens(fill_text("#### `{}`\n```markdown\n{}\n```\n", document.path, lines));
}

// Documents that could not be read are listed too, with the reason their reader recorded and a
// count of 0. If the section was not requested, none is listed.
void add_document_entries(std::vector<RetrievalEvidenceItem>& trace, const ContextEvidence& evidence) {
  if (!evidence.requests(ContextSectionKind::instruction_docs)) return;
  const std::string_view section = name_of(ContextSectionKind::instruction_docs);
  for (const InstructionDocument& document : evidence.fitting.documents) {
    std::string evidence_ref = "instruction:" + document.path;
    if (document.included)
      trace.push_back(item(std::move(evidence_ref), section, kIncluded, "INSTRUCTION_DOC", document_tokens(document)));
    else
      trace.push_back(item(std::move(evidence_ref), section, kExcluded, document.reason_code.value_or(""), 0));
  }
}

// Lists the whole ranking, not just the shown part. A memory left out for the budget keeps its
// real estimate, which tells what it would have cost.
void add_memory_entries(std::vector<RetrievalEvidenceItem>& trace, const ContextEvidence& evidence) {
  if (!evidence.memories_fetched) return;
  const std::string_view section = name_of(ContextSectionKind::active_memories);
  const std::size_t shown = shown_memories(evidence).size();
  std::uint32_t rank = 0;
  for (const ScoredMemory& scored : evidence.fitting.ranked_memories) {
    const MemoryRecord& memory = scored.memory;
    // The rank is still zero-based here and becomes one-based when stored below, so this test must
    // come before the increment. With 2 of 3 shown, ranks 0 and 1 are included and stored as 1 and
    // 2; the third is excluded and stored as 3.
    const bool included = rank < shown;
    RetrievalEvidenceItem entry =
        item("memory:" + memory.memory_id, section, included ? kIncluded : kExcluded,
             included ? "SCORE_RANKED" : "BUDGET_EXCLUDED",
             estimate_tokens(fill_text("- [{}] {} {}\n", enum_text(memory.category), memory.key, memory.content)));
    entry.rank = ++rank;
    entry.score = scored.score;
    trace.push_back(std::move(entry));
  }
  // Memories filtered out before the ranking arrive as finished entries. They follow the ranked
  // ones and do not advance the rank.
  std::ranges::copy(evidence.category_excluded_memories, std::back_inserter(trace));
  std::ranges::copy(evidence.tombstoned_memories, std::back_inserter(trace));
}

// Without a fetched delta nothing is added, not even the tombstoned events.
void add_event_entries(std::vector<RetrievalEvidenceItem>& trace, const ContextEvidence& evidence) {
  if (!evidence.delta_fetched) return;
  const std::string_view section = name_of(ContextSectionKind::recent_events);
  // The subtraction cannot wrap, because shown_events never returns more than was kept. With 10
  // kept and 4 shown, indexes 0 to 5 are hidden and 6 to 9 included.
  const std::size_t hidden = evidence.kept_events.size() - shown_events(evidence).size();
  // The hidden events are the oldest, so ascending order lists them first.
  for (std::size_t i = 0; i < evidence.kept_events.size(); ++i) {
    const JournalEvent& event = evidence.kept_events[i];
    const std::uint64_t tokens = estimate_tokens(fill_text("- seq #{} [{}] {}: {}\n", event.event_seq,
                                                             enum_text(event.kind), event.tool_name,
                                                             event.observed_summary));
    const bool shown = i >= hidden;
    trace.push_back(item(event_evidence_ref(event), section, shown ? kIncluded : kExcluded,
                         shown ? "RECENCY_ANCHOR_DELTA" : "BUDGET_EXCLUDED", tokens));
  }
  std::ranges::copy(evidence.tombstoned_events, std::back_inserter(trace));
}

}  // namespace

// The flag matters as well as the reason: the trace counts tombstoned entries by the flag and does
// not look at this reason text.
RetrievalEvidenceItem tombstone_exclusion(std::string evidence_ref, std::string section) {
  RetrievalEvidenceItem entry =
      item(std::move(evidence_ref), section, kExcluded, "RETENTION_TOMBSTONE_FILTERED", 0);
  entry.tombstoned = true;
  return entry;
}

// The trace counts category exclusions by comparing this exact reason text, so both places must
// change together.
RetrievalEvidenceItem category_exclusion(std::string evidence_ref) {
  return item(std::move(evidence_ref), name_of(ContextSectionKind::active_memories), kExcluded, "CATEGORY_MISMATCH", 0);
}

// Joins sequence number and id, so event 12 with id "a1" becomes "event:12:a1".
std::string event_evidence_ref(const JournalEvent& event) {
  return fill_text("event:{}:{}", event.event_seq, event.event_id);
}

ContextProvenance context_provenance(const ContextEvidence& evidence) {
  ContextProvenance provenance;
  provenance.workspace_id = evidence.workspace.workspace_id;
  provenance.canonical_root = evidence.workspace.canonical_root;
  // A task that was selected but whose section did not survive is left unnamed, because provenance
  // describes the finished bundle. The anchor checkpoint follows the same rule.
  if (evidence.task && final_section(evidence, ContextSectionKind::active_task))
    provenance.selected_task_id = evidence.task->task_id;
  if (evidence.anchor && has_anchor_section(evidence)) provenance.anchor_checkpoint_id = evidence.anchor->checkpoint_id;
  // The emptiness test guards front and back, which are undefined on an empty span. As the events
  // ascend, those two are the lowest and highest sequence numbers shown.
  if (const std::span<const JournalEvent> events = shown_events(evidence); !events.empty()) {
    provenance.first_event_seq = events.front().event_seq;
    provenance.last_event_seq = events.back().event_seq;
  }
  for (const ScoredMemory& scored : shown_memories(evidence))
    provenance.included_memory_ids.push_back(scored.memory.memory_id);
  provenance.repo_fingerprint = evidence.workspace.repo_fingerprint;
  provenance.retrieval_partial = evidence.retrieval_partial;
  provenance.retrieval_total_count = evidence.retrieval_total_count;
  return provenance;
}

// Entries are appended in a fixed order, from the workspace down to the events, and that order is
// kept in the result. The counts are then taken from the finished list, so an entry added after
// the tally would be missed.
RetrievalTrace build_retrieval_trace(const ContextEvidence& evidence) {
  const std::string& workspace_id = evidence.workspace.workspace_id;
  std::vector<RetrievalEvidenceItem> trace;
  add_section_entry(trace, evidence, ContextSectionKind::workspace_header, "workspace:" + workspace_id,
                    "WORKSPACE_HEADER");
  if (evidence.task)
    add_section_entry(trace, evidence, ContextSectionKind::active_task, "task:" + evidence.task->task_id,
                      "ACTIVE_TASK_SELECTED");
  std::ranges::copy(evidence.tombstoned_task, std::back_inserter(trace));
  add_section_entry(trace, evidence, ContextSectionKind::dev_state_summary, "dev_state:" + workspace_id,
                    "DEV_STATE_SUMMARY");
  add_document_entries(trace, evidence);
  add_memory_entries(trace, evidence);
  // The checkpoint is traced under a section name that is no section kind and with 0 tokens, since
  // its cost already lies in the sections derived from it.
  if (evidence.anchor) {
    const bool kept = has_anchor_section(evidence);
    trace.push_back(item("checkpoint:" + evidence.anchor->checkpoint_id, "anchor_checkpoint",
                         kept ? kIncluded : kExcluded, kept ? "LATEST_ANCHOR_SELECTED" : "BUDGET_EXCLUDED", 0));
  }
  std::ranges::copy(evidence.tombstoned_checkpoint, std::back_inserter(trace));
  // There are three outcomes: a surviving section is included, a drift that was computed and
  // requested but has no section is excluded for the budget, and otherwise no entry is written.
  if (final_section(evidence, ContextSectionKind::git_drift) != nullptr)
    add_section_entry(trace, evidence, ContextSectionKind::git_drift, "git_drift:" + workspace_id, "GIT_DRIFT");
  else if (evidence.drift && evidence.requests(ContextSectionKind::git_drift))
    trace.push_back(item("git_drift:" + workspace_id, name_of(ContextSectionKind::git_drift), kExcluded,
                         "BUDGET_EXCLUDED", 0));
  add_event_entries(trace, evidence);

  RetrievalTrace result;
  result.algorithm_version = std::string(kContextRetrievalAlgorithm);
  result.candidate_count = trace.size();
  // The counters need not add up to the candidates. Of 5 candidates with 3 included, 1 category
  // mismatch and 1 missing document, the document is counted only as a candidate.
  for (const RetrievalEvidenceItem& entry : trace) {
    if (entry.decision == kIncluded) result.included_refs.push_back(entry.evidence_ref);
    if (entry.tombstoned) ++result.tombstone_filtered_count;
    if (entry.reason_code == "BUDGET_EXCLUDED") ++result.budget_excluded_count;
    if (entry.reason_code == "CATEGORY_MISMATCH") ++result.irrelevant_excluded_count;
  }
  result.included_count = result.included_refs.size();
  // Moved last, because the candidate count and the loop above still read the list.
  result.trace = std::move(trace);
  return result;
}

}  // namespace tessarune
