// The operation state machine: the allowed moves of every pending state and the
// texts of refused ones.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/operation_transitions.h"

namespace tessarune {
namespace {

using enum OperationState;

// All 121 pairs are checked, so a move missing from a row is as much a part of the test as a
// listed one. No row lists its own state: the predicate must refuse running to running, although
// check_operation_transition answers that pair with success.
TEST(OperationTransitions, AllowsExactlyTheListedMoves) {
  struct Row {
    OperationState from;
    std::vector<OperationState> allowed;
  };
  const std::vector<Row> rows = {
      {created, {queued, waiting_approval, approved, running, completed, failed, denied, cancelled, interrupted}},
      {queued, {waiting_approval, approved, running, failed, denied, cancelled, interrupted}},
      {waiting_approval, {approved, denied, cancelled, approval_expired, interrupted}},
      {approved, {queued, running, cancelled, interrupted}},
      {running, {completed, failed, cancelled, interrupted}},
      {completed, {}}, {failed, {}}, {denied, {}}, {cancelled, {}}, {approval_expired, {}}, {interrupted, {}},
  };
  for (const Row& row : rows) {
    // The cast reaches every state only while the enumerators run from 0 to 10. A new state needs
    // its own row and a higher bound here, or its moves go untested.
    for (int t = 0; t < 11; ++t) {
      const auto to = static_cast<OperationState>(t);
      const bool listed = std::find(row.allowed.begin(), row.allowed.end(), to) != row.allowed.end();
      EXPECT_EQ(is_allowed_operation_transition(row.from, to), listed)
          << operation_state_text(row.from) << " -> " << operation_state_text(to);
    }
  }
}

TEST(OperationTransitions, RefusesWithTheConflictTexts) {
  struct Case {
    OperationState from;
    OperationState to;
    std::string outcome;
  };
  // Terminal states have a text of their own that names only the state being left, so completed to
  // failed never mentions 'failed'.
  const std::vector<Case> cases = {
      {created, approval_expired, "OPERATION_STATE_CONFLICT: Invalid transition from 'created' to 'approval_expired'"},
      {queued, completed, "OPERATION_STATE_CONFLICT: Invalid transition from 'queued' to 'completed'"},
      {queued, created, "OPERATION_STATE_CONFLICT: Invalid transition from 'queued' to 'created'"},
      {running, queued, "OPERATION_STATE_CONFLICT: Invalid transition from 'running' to 'queued'"},
      {completed, failed, "OPERATION_STATE_CONFLICT: Cannot transition from terminal state 'completed'"},
      {interrupted, queued, "OPERATION_STATE_CONFLICT: Cannot transition from terminal state 'interrupted'"},
      {completed, completed, "ok"},  // the same state comes first
      {running, running, "ok"},
      {approved, running, "ok"},
  };
  for (const Case& c : cases) {
    auto checked = check_operation_transition(c.from, c.to);
    // Success carries no text, so "ok" stands in for it and one column can hold both kinds of
    // outcome.
    EXPECT_EQ(checked ? std::string("ok") : checked.error(), c.outcome);
  }
}

}  // namespace
}  // namespace tessarune
