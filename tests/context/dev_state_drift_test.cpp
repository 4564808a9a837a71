/*
 * Compares an anchor state with a live state and checks what the analysis reports as changed. The
 * anchor is the first argument and the live state the second, so "added" means found in the live
 * state alone and swapping them reverses the result. Lists are compared as sets, without regard to
 * repeats. Completeness is judged apart from the differences: it tells whether the inputs were
 * full enough for the result to be relied on.
 */
#include "harness/context_builder/dev_state_drift.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

using Texts = std::vector<std::string>;

// Builds a state with its git part filled in. It counts as a repository exactly when a head is
// given, so a state without one is not a repository unless the test sets the flag itself. Tags,
// manifests and instruction references stay empty.
DevState state(std::optional<std::string> head, std::optional<std::string> branch, GitWorktreeStatus status,
               Texts changed, bool truncated = false) {
  DevState dev;
  dev.git.is_repo = head.has_value();
  dev.git.head = std::move(head);
  dev.git.branch = std::move(branch);
  dev.git.status = std::move(status);
  dev.git.changed_files = std::move(changed);
  dev.git.changed_files_truncated = truncated;
  return dev;
}

TEST(DevStateDrift, IdenticalStatesAreUnchangedAndComplete) {
  DevState dev = state("abc", "main", GitWorktreeStatus::dirty(), {"a.txt", "b.txt"});
  dev.stack_tags = {"rust"};
  dev.manifests = {"Cargo.toml"};
  const DevStateDrift drift = analyze_dev_state_drift(dev, dev);
  EXPECT_FALSE(drift.git.head_status.changed);
  EXPECT_FALSE(drift.git.branch_status.changed);
  // The transition names both sides even when they are equal, so this text alone does not mean
  // that something changed.
  EXPECT_EQ(drift.git.worktree_transition, "dirty -> dirty");
  EXPECT_TRUE(drift.changed_path_set.added_to_dirty_set.empty());
  EXPECT_TRUE(drift.changed_path_set.removed_from_dirty_set.empty());
  // Paths on both sides go into a list of their own, which is how files that stayed dirty differ
  // from files that became dirty.
  EXPECT_EQ(drift.changed_path_set.still_dirty, (Texts{"a.txt", "b.txt"}));
  EXPECT_TRUE(drift.stack_tags.added.empty() && drift.stack_tags.removed.empty());
  EXPECT_TRUE(drift.manifests.added.empty() && drift.manifests.removed.empty());
  EXPECT_EQ(drift.completeness, DriftCompleteness::complete);
}

TEST(DevStateDrift, ComparesHeadsBranchesPathsAndLists) {
  // The paths x, y, y against y, z leave z as added, x as removed and y as still dirty.
  DevState anchor = state(std::nullopt, std::nullopt, GitWorktreeStatus::clean(), {"x", "y", "y"});
  DevState live = state("c0ffee", "feature", GitWorktreeStatus::dirty(), {"y", "z"});
  anchor.instruction_refs = {"AGENTS.md", "README.md"};
  live.instruction_refs = {"README.md", "CLAUDE.md"};
  live.git.is_repo = true;
  const DevStateDrift drift = analyze_dev_state_drift(anchor, live);
  // Going from no head to a head counts as a change, and the missing side stays empty in the
  // result.
  EXPECT_TRUE(drift.git.head_status.changed);
  EXPECT_EQ(drift.git.head_status.from, std::nullopt);
  EXPECT_EQ(drift.git.head_status.to, "c0ffee");
  EXPECT_EQ(drift.git.branch_status.to, "feature");
  EXPECT_EQ(drift.git.worktree_transition, "clean -> dirty");
  // The anchor is not a repository here and the live state is, so the flag follows the live state.
  EXPECT_TRUE(drift.git.is_repo);
  EXPECT_EQ(drift.changed_path_set.added_to_dirty_set, (Texts{"z"}));
  EXPECT_EQ(drift.changed_path_set.removed_from_dirty_set, (Texts{"x"}));
  EXPECT_EQ(drift.changed_path_set.still_dirty, (Texts{"y"}));  // the duplicate collapses
  EXPECT_EQ(drift.instruction_refs.added, (Texts{"CLAUDE.md"}));
  EXPECT_EQ(drift.instruction_refs.removed, (Texts{"AGENTS.md"}));

  // Two states without a head are the same.
  const DevStateDrift none = analyze_dev_state_drift(anchor, anchor);
  EXPECT_FALSE(none.git.head_status.changed);
}

// Each kind of gap is tried on both sides, because one incomplete side is enough to make the
// comparison partial.
TEST(DevStateDrift, PartialWhenEitherSideIsTruncatedOrUnknown) {
  const DevState clean = state("a", "main", GitWorktreeStatus::clean(), {});
  const DevState unknown = state("a", "main", GitWorktreeStatus::unknown("GIT_ERROR: broken"), {});
  const DevState truncated = state("a", "main", GitWorktreeStatus::dirty(), {"f"}, true);
  EXPECT_EQ(analyze_dev_state_drift(clean, unknown).completeness, DriftCompleteness::partial);
  // Just the name of the state enters the transition; the error text is left out.
  EXPECT_EQ(analyze_dev_state_drift(clean, unknown).git.worktree_transition, "clean -> unknown");
  EXPECT_EQ(analyze_dev_state_drift(unknown, clean).completeness, DriftCompleteness::partial);
  EXPECT_EQ(analyze_dev_state_drift(truncated, clean).completeness, DriftCompleteness::partial);
  EXPECT_EQ(analyze_dev_state_drift(clean, truncated).completeness, DriftCompleteness::partial);
  // A partial result still lists the differences that are known.
  EXPECT_EQ(analyze_dev_state_drift(clean, truncated).changed_path_set.added_to_dirty_set, (Texts{"f"}));
}

TEST(DevStateDrift, DiffStringSetsListsEachEntryOnce) {
  // The first result is what the second list adds, the other what it lacks: b is in both and drops
  // out, and the repeated c is listed once.
  const auto [added, removed] = diff_string_sets({"a", "b", "b"}, {"b", "c", "c"});
  EXPECT_EQ(added, (Texts{"c"}));
  EXPECT_EQ(removed, (Texts{"a"}));
}

}  // namespace
}  // namespace tessarune
