#pragma once
// How a workspace's development state moved since a checkpoint: the anchored state
// (recorded in the checkpoint) against a live one just captured. Pure: reads neither
// the database nor the disk, and never fails. Only the git head, branch, worktree
// state and changed files and the stack tag, instruction and manifest lists are
// compared; observation time, remote and fingerprints play no part.

#include <string>
#include <utility>
#include <vector>

#include "records/repository_state.h"
#include "records/resume_report.h"

namespace tessarune {

DevStateDrift analyze_dev_state_drift(const DevState& anchor, const DevState& live);

// (entries of `newer` missing from `older`, entries of `older` missing from `newer`),
// each once and in ascending byte order.
std::pair<std::vector<std::string>, std::vector<std::string>> diff_string_sets(const std::vector<std::string>& older,
                                                                                const std::vector<std::string>& newer);

}  // namespace tessarune
