#pragma once
// The program's own files (settings, database, change history) are the user's
// alone: the folders it creates are 0700 and the files it creates 0600, whatever
// the umask says.

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace tessarune {

inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates the folder and every missing parent, each new one 0700; folders that
// exist are left as they are. Fails with the system's error.
std::error_code create_private_directories(const std::filesystem::path& folder);

// Creates the file empty and 0600 when nothing is there yet; an existing file (or
// anything else there) is left as it is. Failures are left to the file's first real use.
void create_private_file(const std::filesystem::path& file);

}  // namespace tessarune
