#pragma once
// Everything a context bundle is assembled from, gathered in the assembly's order
// (workspace, task, anchor, drift, journal delta, memories, documents) together with
// the evidence left out on the way; the budget fitting, the provenance and the
// retrieval trace are then taken from it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness/context_builder/context_budget.h"
#include "harness/context_builder/context_request.h"
#include "records/checkpoint_records.h"
#include "records/context_bundle_records.h"
#include "records/journal_records.h"
#include "records/resume_report.h"
#include "records/task_records.h"
#include "records/workspace_records.h"

namespace tessarune {

inline constexpr std::string_view kContextRetrievalAlgorithm = "tessarune_context_retrieval_v1";

struct ContextEvidence {
  WorkspaceRecord workspace;
  std::set<ContextSectionKind> requested;
  std::uint64_t budget = 0;
  bool journal_degraded = false;
  std::vector<std::string> warnings;

  std::optional<DevState> live_dev_state;
  std::optional<TaskRecord> task;
  std::optional<CheckpointRecord> anchor;
  std::optional<DevStateDrift> drift;

  bool delta_fetched = false;
  std::uint64_t delta_total = 0;
  std::vector<JournalEvent> kept_events;  // ascending event_seq

  bool memories_fetched = false;
  bool retrieval_partial = false;
  std::uint64_t retrieval_total_count = 0;

  // Exclusions made while filtering, each group in the order it arose.
  std::vector<RetrievalEvidenceItem> tombstoned_task;
  std::vector<RetrievalEvidenceItem> tombstoned_checkpoint;
  std::vector<RetrievalEvidenceItem> tombstoned_events;
  std::vector<RetrievalEvidenceItem> category_excluded_memories;
  std::vector<RetrievalEvidenceItem> tombstoned_memories;

  // The sections, ranked memories and documents, as the budget fitting leaves them.
  BudgetFitting fitting;

  bool requests(ContextSectionKind kind) const { return requested.contains(kind); }
};

// An exclusion made before the budget: tombstoned, or an irrelevant category.
RetrievalEvidenceItem tombstone_exclusion(std::string evidence_ref, std::string section);
RetrievalEvidenceItem category_exclusion(std::string evidence_ref);

std::string event_evidence_ref(const JournalEvent& event);

// From the fitted bundle: the provenance and the trace with its counters.
ContextProvenance context_provenance(const ContextEvidence& evidence);
RetrievalTrace build_retrieval_trace(const ContextEvidence& evidence);

}  // namespace tessarune
