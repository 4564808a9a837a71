#include "mutation/mutation_locks.h"

#include <array>
#include <functional>

namespace tessarune {

std::unique_lock<std::mutex> lock_history_index() {
  static std::mutex index_mutex;
  return std::unique_lock<std::mutex>(index_mutex);
}

std::unique_lock<std::mutex> lock_file_mutation(const std::filesystem::path& canonical_path) {
  // A fixed set of locks: two files may share one (they then wait for each other a
  // moment), one file always maps to the same.
  static std::array<std::mutex, 64> file_mutexes;
  const std::size_t slot = std::hash<std::string>{}(canonical_path.native()) % file_mutexes.size();
  return std::unique_lock<std::mutex>(file_mutexes[slot]);
}

}  // namespace tessarune
