/*
 * Plain structs nest into one WorkspaceResumeReport, which a caller fills and the serialize
 * functions turn into a JsonValue. The enums get their JSON texts from EnumTexts arrays matched by
 * position. No struct checks its members against each other, so counts, flags and the presence of
 * related optionals are up to the code that builds them.
 */
#pragma once
// The resume view of a workspace (WorkspaceResumeReport): which task to pick up and
// why, the anchor checkpoint, the journal events since it and how the development
// state drifted since then. Built only as JSON values; absent optional members are
// left out (only a changed value's `from` and `to` are ever null).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/checkpoint_records.h"
#include "records/enum_texts.h"
#include "records/journal_records.h"
#include "records/json/value.h"
#include "records/record_fields.h"
#include "records/repository_state.h"
#include "records/task_records.h"
#include "records/workspace_records.h"

namespace tessarune {

// Values start at 0 and serve as positions in the EnumTexts array below, so a new entry must go to
// the same place in both. For example, multiple_paused_candidates is 3, the fourth text.
enum class ResumeSelectionSource : std::uint8_t {
  // `explicit` is a C++ keyword and cannot name an enumerator, hence the longer name with a
  // different text.
  explicit_task,  // "explicit"
  active_in_progress,
  single_paused_task,
  multiple_paused_candidates,
  explicit_task_not_resumable,
  no_resumable_tasks,
};
enum class ResumeAnchorSource : std::uint8_t {
  explicit_checkpoint,  // "explicit"
  task_latest_checkpoint,
};
enum class DriftCompleteness : std::uint8_t { complete, partial };

template <>
struct EnumTexts<ResumeSelectionSource> {
  // The size must match the number of enumerators. An extra text fails to compile, but a missing
  // one leaves an empty view at the end, because std::array value-initializes the rest.
  static constexpr std::array<std::string_view, 6> texts{"explicit",
                                                         "active_in_progress",
                                                         "single_paused_task",
                                                         "multiple_paused_candidates",
                                                         "explicit_task_not_resumable",
                                                         "no_resumable_tasks"};
};
template <>
struct EnumTexts<ResumeAnchorSource> {
  static constexpr std::array<std::string_view, 2> texts{"explicit", "task_latest_checkpoint"};
};
template <>
struct EnumTexts<DriftCompleteness> {
  static constexpr std::array<std::string_view, 2> texts{"complete", "partial"};
};

struct ResumeTaskSelection {
  std::optional<TaskRecord> selected_task;
  // The default fits the other defaults: no task, no candidates, nothing to resume.
  ResumeSelectionSource selection_source = ResumeSelectionSource::no_resumable_tasks;
  bool resume_required = false;
  std::vector<TaskRecord> task_candidates;
  // Kept apart from task_candidates so that a shortened list can still tell how many tasks there
  // were.
  std::uint64_t total_candidates = 0;
  std::uint64_t returned_candidates = 0;
  bool candidates_truncated = false;
};

// There is no enumerator for "no anchor"; that case is an empty optional in WorkspaceResumeReport.
struct ResumeAnchor {
  CheckpointRecord checkpoint;
  ResumeAnchorSource anchor_source = ResumeAnchorSource::task_latest_checkpoint;
};

struct ResumeJournalDelta {
  std::vector<JournalEvent> events;
  std::uint64_t total_events_since_anchor = 0;
  std::uint64_t returned_events = 0;
  // Empty rather than 0 when there is no event to name, so 0 is not mistaken for a real sequence
  // number.
  std::optional<std::int64_t> first_returned_seq;
  std::optional<std::int64_t> last_returned_seq;
  bool truncated = false;
};

// "same" alone, or "changed" with the anchored value `from` and the live value `to` (null when none).
struct ValueDrift {
  // Decides the output by itself: it is not computed from from and to, and the writer ignores both
  // while it is false.
  bool changed = false;
  std::optional<std::string> from;
  std::optional<std::string> to;
};

struct GitStateDrift {
  ValueDrift head_status;
  ValueDrift branch_status;
  std::string worktree_transition;  // e.g. "clean -> dirty"
  bool is_repo = false;
};

// Sorted sets of paths.
struct ChangedPathDrift {
  std::vector<std::string> added_to_dirty_set;
  std::vector<std::string> removed_from_dirty_set;
  std::vector<std::string> still_dirty;
};

// Sorted sets of list entries.
struct ListDrift {
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

// Covers the three lists of DevState and part of its git state; the default branch, remote and
// repository fingerprint have no drift member.
struct DevStateDrift {
  GitStateDrift git;
  ChangedPathDrift changed_path_set;
  ListDrift manifests;
  ListDrift stack_tags;
  ListDrift instruction_refs;
  // Starts as complete, so code that could compare only part of the state must set partial itself.
  DriftCompleteness completeness = DriftCompleteness::complete;
};

struct WorkspaceResumeReport {
  WorkspaceRecord workspace;
  ResumeTaskSelection selection;
  std::optional<ResumeAnchor> anchor;
  std::optional<ResumeJournalDelta> journal_delta;
  // Not optional, unlike the drift: the live state is reported even when there is no anchor to
  // compare it with.
  DevState live_dev_state;
  std::optional<DevStateDrift> drift_analysis;
  std::optional<std::string> anchor_journal_health;
  std::string current_journal_health;
  std::string evidence_health;
  std::vector<std::string> warnings;
};

// These two give an enum as a JSON value on its own, outside the record that holds it.
inline JsonValue format_resume_selection_source(ResumeSelectionSource source) { return enum_json_value(source); }
inline JsonValue format_resume_anchor_source(ResumeAnchorSource source) { return enum_json_value(source); }

void write_json_fields(const ResumeTaskSelection& selection, JsonFieldSink& sink);
void write_json_fields(const ResumeAnchor& anchor, JsonFieldSink& sink);
void write_json_fields(const ResumeJournalDelta& delta, JsonFieldSink& sink);
void write_json_fields(const ValueDrift& drift, JsonFieldSink& sink);
void write_json_fields(const GitStateDrift& drift, JsonFieldSink& sink);
void write_json_fields(const ChangedPathDrift& drift, JsonFieldSink& sink);
void write_json_fields(const ListDrift& drift, JsonFieldSink& sink);
void write_json_fields(const DevStateDrift& drift, JsonFieldSink& sink);
void write_json_fields(const WorkspaceResumeReport& report, JsonFieldSink& sink);

JsonValue serialize_workspace_resume_report(const WorkspaceResumeReport& report);
JsonValue serialize_resume_task_selection(const ResumeTaskSelection& selection);
JsonValue serialize_resume_anchor(const ResumeAnchor& anchor);
JsonValue serialize_resume_journal_delta(const ResumeJournalDelta& delta);
JsonValue serialize_dev_state_drift(const DevStateDrift& drift);
JsonValue serialize_git_state_drift(const GitStateDrift& drift);
JsonValue serialize_value_drift(const ValueDrift& drift);
JsonValue serialize_changed_path_drift(const ChangedPathDrift& drift);
JsonValue serialize_list_drift(const ListDrift& drift);

}  // namespace tessarune
