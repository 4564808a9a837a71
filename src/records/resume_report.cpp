/*
 * Each write_json_fields overload hands the members of one resume struct to a sink, and nested
 * structs go through their own overloads, so a whole report is written from the
 * WorkspaceResumeReport overload down to the single drift values. The serialize functions at the
 * end only start that walk for one struct. Key names and the choice between leaving out a member
 * and writing null are therefore made in the overloads alone.
 */
#include "records/resume_report.h"

namespace tessarune {

void write_json_fields(const ResumeTaskSelection& selection, JsonFieldSink& sink) {
  // Left out when no task was picked; selection_source is still written, so the result says why
  // there is none.
  sink.record_if_present("selected_task", selection.selected_task);
  sink.string("selection_source", enum_text(selection.selection_source));
  sink.boolean("resume_required", selection.resume_required);
  sink.record_list("task_candidates", selection.task_candidates);
  // The counts and the flag are copied as stored, not derived from task_candidates, so the code
  // that fills the struct must keep them in step with the list.
  sink.u64("total_candidates", selection.total_candidates);
  sink.u64("returned_candidates", selection.returned_candidates);
  sink.boolean("candidates_truncated", selection.candidates_truncated);
}

void write_json_fields(const ResumeAnchor& anchor, JsonFieldSink& sink) {
  sink.record("checkpoint", anchor.checkpoint);
  sink.string("anchor_source", enum_text(anchor.anchor_source));
}

void write_json_fields(const ResumeJournalDelta& delta, JsonFieldSink& sink) {
  sink.record_list("events", delta.events);
  sink.u64("total_events_since_anchor", delta.total_events_since_anchor);
  sink.u64("returned_events", delta.returned_events);
  // Both bounds are optional, so a delta without returned events need not report a made-up
  // sequence number.
  sink.i64_if_present("first_returned_seq", delta.first_returned_seq);
  sink.i64_if_present("last_returned_seq", delta.last_returned_seq);
  sink.boolean("truncated", delta.truncated);
}

void write_json_fields(const ValueDrift& drift, JsonFieldSink& sink) {
  sink.string("status", drift.changed ? "changed" : "same");
  // An unchanged value ends here with status "same" alone, even if from or to happens to be set. A
  // branch that went from "main" to none gives status "changed", from "main" and to null.
  if (!drift.changed) return;
  sink.optional_string("from", drift.from);
  sink.optional_string("to", drift.to);
}

void write_json_fields(const GitStateDrift& drift, JsonFieldSink& sink) {
  sink.record("head_status", drift.head_status);
  sink.record("branch_status", drift.branch_status);
  sink.string("worktree_transition", drift.worktree_transition);
  sink.boolean("is_repo", drift.is_repo);
}

void write_json_fields(const ChangedPathDrift& drift, JsonFieldSink& sink) {
  sink.string_list("added_to_dirty_set", drift.added_to_dirty_set);
  sink.string_list("removed_from_dirty_set", drift.removed_from_dirty_set);
  sink.string_list("still_dirty", drift.still_dirty);
}

void write_json_fields(const ListDrift& drift, JsonFieldSink& sink) {
  sink.string_list("added", drift.added);
  sink.string_list("removed", drift.removed);
}

void write_json_fields(const DevStateDrift& drift, JsonFieldSink& sink) {
  sink.record("git", drift.git);
  sink.record("changed_path_set", drift.changed_path_set);
  sink.record("manifests", drift.manifests);
  sink.record("stack_tags", drift.stack_tags);
  sink.record("instruction_refs", drift.instruction_refs);
  sink.string("completeness", enum_text(drift.completeness));
}

void write_json_fields(const WorkspaceResumeReport& report, JsonFieldSink& sink) {
  sink.record("workspace", report.workspace);
  sink.record("selection", report.selection);
  // These optional parts drop out one by one; nothing here makes them appear together, so the
  // builder decides which combinations occur.
  sink.record_if_present("anchor", report.anchor);
  sink.record_if_present("journal_delta", report.journal_delta);
  sink.record("live_dev_state", report.live_dev_state);
  sink.record_if_present("drift_analysis", report.drift_analysis);
  sink.string_if_present("anchor_journal_health", report.anchor_journal_health);
  sink.string("current_journal_health", report.current_journal_health);
  sink.string("evidence_health", report.evidence_health);
  sink.string_list("warnings", report.warnings);
}

// The argument's type selects the overload above, so a new struct needs its own write_json_fields
// before it can be serialized this way.
JsonValue serialize_workspace_resume_report(const WorkspaceResumeReport& report) { return record_json_value(report); }
JsonValue serialize_resume_task_selection(const ResumeTaskSelection& selection) { return record_json_value(selection); }
JsonValue serialize_resume_anchor(const ResumeAnchor& anchor) { return record_json_value(anchor); }
JsonValue serialize_resume_journal_delta(const ResumeJournalDelta& delta) { return record_json_value(delta); }
JsonValue serialize_dev_state_drift(const DevStateDrift& drift) { return record_json_value(drift); }
JsonValue serialize_git_state_drift(const GitStateDrift& drift) { return record_json_value(drift); }
JsonValue serialize_value_drift(const ValueDrift& drift) { return record_json_value(drift); }
JsonValue serialize_changed_path_drift(const ChangedPathDrift& drift) { return record_json_value(drift); }
JsonValue serialize_list_drift(const ListDrift& drift) { return record_json_value(drift); }

}  // namespace tessarune
