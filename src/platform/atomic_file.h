#pragma once
// Replacing a file whole: the new content goes into a temporary file in the same
// folder, is flushed to the disk, and is then renamed over the target, so a reader
// (or the next start) sees either the old file or the new one, never a part.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessarune {

// The step that failed, so that callers can name it in their own texts.
enum class AtomicWriteStep { create_temp, write_temp, sync_temp, rename };

struct AtomicWriteError {
  AtomicWriteStep step;
  std::string reason;  // the system's description
};

enum class TempOnFailure { remove, keep };

// Writes `content` to `temp_path` (a new file: an existing one or a link there is
// refused), flushes it, renames it to `target` and flushes the folder. The new file
// gets exactly `mode` when one is given (whatever the umask); otherwise, when
// `target` exists, its permission bits, and else the usual ones for a new file.
// Both paths must lie in the same folder.
std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp_path,
                                                            std::string_view content, TempOnFailure on_failure,
                                                            std::optional<mode_t> mode = std::nullopt);

}  // namespace tessarune
