#pragma once
// The development state of a folder at one moment: its repository (read through
// libgit2), the technology stack told by well-known project files in the folder
// itself, and the instruction documents it offers to an agent. Reads only; never
// fails: whatever cannot be read counts as absent.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/repository_state.h"

namespace tessarune {

// (stack_tags, manifests), each in ascending byte order without duplicates.
std::pair<std::vector<std::string>, std::vector<std::string>> detect_project_stack(const std::filesystem::path& root);

// The instruction documents present, in their fixed order.
std::vector<std::string> find_instruction_files(const std::filesystem::path& root);

DevState capture_dev_state(const std::filesystem::path& root);

// The same, with the root commit that the repository fingerprint covers, for the
// identity checks of stored legacy fingerprints.
struct CapturedDevState {
  DevState dev_state;
  std::optional<std::string> root_commit;
};
CapturedDevState capture_dev_state_with_root_commit(const std::filesystem::path& root);

}  // namespace tessarune
