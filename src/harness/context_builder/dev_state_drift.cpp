/*
 * Compares two development states field by field and reports what changed from the anchor to the
 * live one. Single values are compared as optionals, while lists are first turned into sorted
 * sets, so order and repeats in the input do not count as drift. The result also tells whether
 * both sides were seen in full.
 */
#include "harness/context_builder/dev_state_drift.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

namespace tessarune {
namespace {

using TextSet = std::set<std::string>;

TextSet set_of(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

// set_difference needs both inputs sorted, which the ordered sets guarantee.
std::vector<std::string> minus(const TextSet& left, const TextSet& right) {
  std::vector<std::string> out;
  std::ranges::set_difference(left, right, std::back_inserter(out));
  return out;
}

// Two absent values are equal, while a value that appears or disappears counts as a change.
// Without a change, both texts stay unset.
ValueDrift value_drift(const std::optional<std::string>& anchor, const std::optional<std::string>& live) {
  if (anchor == live) return {};
  return {true, anchor, live};
}

std::string state_name(const GitWorktreeStatus& status) { return std::string(enum_text(status.state)); }

ListDrift list_drift(const std::vector<std::string>& anchor, const std::vector<std::string>& live) {
  auto [added, removed] = diff_string_sets(anchor, live);
  return {std::move(added), std::move(removed)};
}

// A cut file list or an unknown worktree state can hide differences, so one such side is enough to
// make the whole drift partial.
bool sees_partially(const GitState& git) {
  return git.changed_files_truncated || git.status.state == GitWorktreeState::unknown;
}

}  // namespace

// With older {a, b} and newer {b, c, c} the result is ({c}, {a}).
std::pair<std::vector<std::string>, std::vector<std::string>> diff_string_sets(const std::vector<std::string>& older,
                                                                                const std::vector<std::string>& newer) {
  const TextSet old_set = set_of(older);
  const TextSet new_set = set_of(newer);
  return {minus(new_set, old_set), minus(old_set, new_set)};
}

DevStateDrift analyze_dev_state_drift(const DevState& anchor, const DevState& live) {
  DevStateDrift drift;
  drift.git.head_status = value_drift(anchor.git.head, live.git.head);
  drift.git.branch_status = value_drift(anchor.git.branch, live.git.branch);
  // Written even when the state is the same on both sides, so equal halves mean no transition.
  drift.git.worktree_transition = state_name(anchor.git.status) + " -> " + state_name(live.git.status);
  drift.git.is_repo = live.git.is_repo;

  // Both sets are built once and serve all three path lists, which therefore never share a path.
  const TextSet anchored = set_of(anchor.git.changed_files);
  const TextSet current = set_of(live.git.changed_files);
  drift.changed_path_set.added_to_dirty_set = minus(current, anchored);
  drift.changed_path_set.removed_from_dirty_set = minus(anchored, current);
  std::ranges::set_intersection(anchored, current, std::back_inserter(drift.changed_path_set.still_dirty));

  drift.manifests = list_drift(anchor.manifests, live.manifests);
  drift.stack_tags = list_drift(anchor.stack_tags, live.stack_tags);
  drift.instruction_refs = list_drift(anchor.instruction_refs, live.instruction_refs);
  drift.completeness =
      sees_partially(anchor.git) || sees_partially(live.git) ? DriftCompleteness::partial : DriftCompleteness::complete;
  return drift;
}

}  // namespace tessarune
