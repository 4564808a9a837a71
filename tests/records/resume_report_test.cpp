/*
 * Checks the JsonValue written for a WorkspaceResumeReport and for the parts nested in it. The
 * tests start from a report without tasks and add a selected task, then an anchor with its journal
 * delta and drift, to show which keys appear with which parts. Nested records are compared with
 * the output of their own serializers, so a change to their format does not have to be repeated
 * here. Optional parts that are absent leave no key behind, except that a changed value drift
 * writes null for a side that has no value.
 */
#include "records/resume_report.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

// Keeps the order in which the object yields its members, so a comparison fails on an additional
// key, a missing key or a different order.
std::vector<std::string> keys_of(const JsonValue& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Sets only the workspace id and two health texts; the selection, the live state and the warnings
// keep their defaults, and the optional parts stay empty.
WorkspaceResumeReport report_without_tasks() {
  WorkspaceResumeReport report;
  report.workspace.workspace_id = "ws_1";
  report.current_journal_health = "healthy";
  report.evidence_health = "healthy";
  return report;
}

TEST(ResumeReportTest, WorkspaceWithoutTasks) {
  JsonValue value = serialize_workspace_resume_report(report_without_tasks());
  // Six keys and no more: anchor, anchor_journal_health, drift_analysis and journal_delta are left
  // out rather than written as null.
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"current_journal_health", "evidence_health", "live_dev_state",
                                                      "selection", "warnings", "workspace"}));
  // A default selection reports no_resumable_tasks, and selected_task is likewise left out when no
  // task is set.
  EXPECT_EQ(to_json_text(value["selection"]),
            R"({"candidates_truncated":false,"resume_required":false,"returned_candidates":0,)"
            R"("selection_source":"no_resumable_tasks","task_candidates":[],"total_candidates":0})");
  EXPECT_EQ(value["workspace"], serialize_workspace_record(report_without_tasks().workspace));
  EXPECT_EQ(value["live_dev_state"], serialize_dev_state(DevState{}));
  EXPECT_EQ(to_json_text(value["warnings"]), "[]");
}

TEST(ResumeReportTest, SelectedTaskWithoutCheckpoint) {
  WorkspaceResumeReport report = report_without_tasks();
  report.selection.selected_task = TaskRecord{};
  report.selection.selection_source = ResumeSelectionSource::explicit_task;
  report.selection.resume_required = true;
  report.warnings = {"NO_ANCHOR_CHECKPOINT: Selected task '' has no checkpoint anchor."};
  JsonValue value = serialize_workspace_resume_report(report);
  // Selecting a task does not bring in the anchor parts; they depend on their own members being
  // set.
  EXPECT_FALSE(value.contains("anchor") || value.contains("journal_delta") || value.contains("drift_analysis") ||
               value.contains("anchor_journal_health"));
  EXPECT_EQ(value["selection"]["selected_task"], serialize_task_record(TaskRecord{}));
  EXPECT_EQ(value["selection"]["selection_source"], "explicit");
}

TEST(ResumeReportTest, AnchoredReportListsEveryKeyInOrder) {
  WorkspaceResumeReport report = report_without_tasks();
  // With these four optional members filled, the report reaches its full ten keys.
  // anchor_journal_health is set separately from evidence_health and current_journal_health.
  report.anchor = ResumeAnchor{CheckpointRecord{}, ResumeAnchorSource::explicit_checkpoint};
  report.journal_delta = ResumeJournalDelta{};
  report.drift_analysis = DevStateDrift{};
  report.anchor_journal_health = "degraded";
  report.evidence_health = "degraded";
  JsonValue value = serialize_workspace_resume_report(report);
  EXPECT_EQ(keys_of(value), (std::vector<std::string>{"anchor", "anchor_journal_health", "current_journal_health",
                                                      "drift_analysis", "evidence_health", "journal_delta",
                                                      "live_dev_state", "selection", "warnings", "workspace"}));
  EXPECT_EQ(value["anchor"]["anchor_source"], "explicit");
  EXPECT_EQ(value["anchor"]["checkpoint"], serialize_checkpoint_record(CheckpointRecord{}));
  // No events after the anchor: no sequence bounds.
  EXPECT_EQ(to_json_text(value["journal_delta"]),
            R"({"events":[],"returned_events":0,"total_events_since_anchor":0,"truncated":false})");
}

TEST(ResumeReportTest, JournalDeltaWithEvents) {
  JournalEvent first, last;
  first.event_seq = 4;
  last.event_seq = 9;
  // The 4 and 9 repeat the event_seq of the first and last event and come back as
  // first_returned_seq and last_returned_seq. They are given by hand here, so the test shows that
  // they are written, not that they are worked out from the events.
  ResumeJournalDelta delta{{first, last}, 5, 2, 4, 9, true};
  JsonValue value = serialize_resume_journal_delta(delta);
  EXPECT_EQ(value["events"], convert_journal_events_to_json_array(delta.events));
  EXPECT_EQ(value["first_returned_seq"], 4);
  EXPECT_EQ(value["last_returned_seq"], 9);
  EXPECT_EQ(value["truncated"], true);
}

TEST(ResumeReportTest, DriftForms) {
  EXPECT_EQ(to_json_text(serialize_value_drift(ValueDrift{})), R"({"status":"same"})");
  // A changed drift writes both sides, with null for an absent one: going from "main" to no value
  // gives `"to":null`. An unchanged drift writes only its status.
  EXPECT_EQ(to_json_text(serialize_value_drift(ValueDrift{true, "main", std::nullopt})),
            R"({"from":"main","status":"changed","to":null})");

  DevStateDrift drift;
  // The first ValueDrift is the head and the second the branch, so the expected text shows
  // head_status as same and branch_status as changed from main to dev.
  drift.git = GitStateDrift{ValueDrift{}, ValueDrift{true, "main", "dev"}, "clean -> dirty", true};
  drift.changed_path_set.added_to_dirty_set = {"a.txt", "b.txt"};
  drift.completeness = DriftCompleteness::partial;
  EXPECT_EQ(to_json_text(serialize_dev_state_drift(drift)),
            R"({"changed_path_set":{"added_to_dirty_set":["a.txt","b.txt"],"removed_from_dirty_set":[],)"
            R"("still_dirty":[]},"completeness":"partial","git":{"branch_status":{"from":"main","status":"changed",)"
            R"("to":"dev"},"head_status":{"status":"same"},"is_repo":true,"worktree_transition":"clean -> dirty"},)"
            R"("instruction_refs":{"added":[],"removed":[]},"manifests":{"added":[],"removed":[]},)"
            R"("stack_tags":{"added":[],"removed":[]}})");
  EXPECT_EQ(to_json_text(serialize_list_drift(ListDrift{})), R"({"added":[],"removed":[]})");
}

TEST(ResumeReportTest, SelectionAndAnchorSourceTexts) {
  // The texts equal the enumerator names except for explicit_task, which is written as "explicit".
  // Renaming an enumerator must therefore not change its text.
  const std::pair<ResumeSelectionSource, std::string_view> sources[] = {
      {ResumeSelectionSource::explicit_task, "explicit"},
      {ResumeSelectionSource::active_in_progress, "active_in_progress"},
      {ResumeSelectionSource::single_paused_task, "single_paused_task"},
      {ResumeSelectionSource::multiple_paused_candidates, "multiple_paused_candidates"},
      {ResumeSelectionSource::explicit_task_not_resumable, "explicit_task_not_resumable"},
      {ResumeSelectionSource::no_resumable_tasks, "no_resumable_tasks"},
  };
  for (const auto& [source, text] : sources) EXPECT_EQ(format_resume_selection_source(source), text);
  EXPECT_EQ(format_resume_anchor_source(ResumeAnchorSource::task_latest_checkpoint), "task_latest_checkpoint");
}

}  // namespace
}  // namespace tessarune
