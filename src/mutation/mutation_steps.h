#pragma once
// The steps of one file mutation where the process may die and the next start must
// still find every file whole and the history in agreement. A test build of the
// headless program stops itself at a chosen step to prove it; nothing else observes.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessarune {

enum class MutationStep : std::uint8_t {
  snapshot_written,   // the backup and the pending record are on the disk
  temp_written,       // the new content is flushed in its temporary file
  renamed,            // the new content is in place
  before_index_save,  // the record file is committed, the index not yet saved
};

// "snapshot", "temp", "rename", "index".
std::optional<MutationStep> parse_mutation_step(std::string_view text);

using MutationStepObserver = void (*)(MutationStep);
// Installed once at start-up, before any request runs.
void set_mutation_step_observer(MutationStepObserver observer);
void reached_mutation_step(MutationStep step);

}  // namespace tessarune
