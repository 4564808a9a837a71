#pragma once
// Replacing a file whole: the new content goes into a temporary file in the same
// folder, is flushed to the disk, and is then renamed over the target, so a reader
// (or the next start) sees either the old file or the new one, never a part.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessarune {

// The step that failed, so that callers can name it in their own texts.
enum class AtomicWriteStep { create_temp, write_temp, sync_temp, before_rename, rename };

struct AtomicWriteError {
  AtomicWriteStep step;
  std::string reason;  // the system's description (before_rename: the hook's text)
  int error_number = 0;  // the rename's errno (EEXIST: the target appeared)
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

struct AtomicWriteOptions {
  TempOnFailure on_failure = TempOnFailure::remove;
  std::optional<mode_t> mode;
  // True: the rename never replaces a file that is there (it fails with EEXIST).
  bool no_replace = false;
  // Runs once the new content is flushed, just before the rename: a text stops the
  // write with the target untouched (step before_rename).
  std::function<std::optional<std::string>()> before_rename;
  // Runs once the rename has succeeded, before the folder is flushed.
  std::function<void()> after_rename;
};

std::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& target,
                                                            const std::filesystem::path& temp_path,
                                                            std::string_view content,
                                                            const AtomicWriteOptions& options);

// The same inside the open folder `folder_fd` (an O_PATH descriptor will do): the
// temporary file, the rename and the flush of the folder all go through it, so
// they stay in that folder whatever its path names meanwhile. Both names are
// plain names in it.
std::expected<void, AtomicWriteError> write_file_atomically_in(int folder_fd, const std::string& target_name,
                                                               const std::string& temp_name, std::string_view content,
                                                               const AtomicWriteOptions& options);

}  // namespace tessarune
