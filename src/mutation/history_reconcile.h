#pragma once
// The start-up pass over the change-history folder: changes that a crash left in
// flight are settled by the state of their file, and the index is rebuilt from the
// record files and the old index, newest first, capped.

#include <filesystem>

namespace tessarune {

// Never fails: per-file problems leave that file alone; a failed save of the new
// index is reported as one warning line on the standard error stream.
void reconcile_history(const std::filesystem::path& history_dir);

}  // namespace tessarune
