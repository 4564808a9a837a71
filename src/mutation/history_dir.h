#pragma once
// The change-history folder: "history" in the product folder, made ready once at
// start-up.

#include <filesystem>

namespace tessarune {

// The product folder's "history" (or ".config/tessarune/history" under the current
// folder when there is no user configuration folder). Creates it with its parents
// (a failure is ignored), reconciles it and returns its path; never fails.
std::filesystem::path prepare_history_dir();

}  // namespace tessarune
