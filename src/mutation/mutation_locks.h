#pragma once
// The exclusions of the change history: one load-modify-save of "index.json" at a
// time, and never an undo of a file between an agent mutation's check and its write
// of the same file (or the other way round). Both are process-wide; neither is held
// across a wait for the user.

#include <filesystem>
#include <mutex>

namespace tessarune {

// Held around every read-modify-write of the history index.
std::unique_lock<std::mutex> lock_history_index();

// Held from a mutation's last check of a file to its commit, and by an undo from its
// conflict check to its write. Keyed by the canonical path (files may share a lock).
std::unique_lock<std::mutex> lock_file_mutation(const std::filesystem::path& canonical_path);

}  // namespace tessarune
