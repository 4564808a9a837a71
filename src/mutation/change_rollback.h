#pragma once
// Undo of one recorded change from the page: the file gets back its content from
// before the change, or a file the change created is deleted. It refuses when the
// file was changed since (the user's later edits are never overwritten), outside the
// Allowed Roots as they are now, and for files the mutation policy refuses now.
// Neither the record nor its backup changes, so an undo can be tried again.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mutation/protected_locations.h"
#include "records/result.h"

namespace tessarune {

// Answers the record's path. Errors, in the order of the checks:
// "CHANGE_NOT_FOUND: Change record not found"; "PATH_OUTSIDE_ALLOWED_ROOT: Target file
// is outside currently configured Allowed Roots. Rollback denied."; "SECURITY_BLOCKED:
// Target file fails safety policy: <policy text>"; then for a replaced file "No backup
// snapshot exists for this change", "Cannot read backup file: <reason>", "Backup file
// is not valid UTF-8", "Cannot read current target file: <reason>", "CHANGE_ALREADY_UNDONE:
// Change was already undone" (the file holds the backup's content already: nothing
// is written), "ROLLBACK_CONFLICT: File was modified locally since this change was
// made. Undo aborted to protect local edits." or the atomic write's error; for a created file "Cannot read created file:
// <reason>", "ROLLBACK_CONFLICT: File was modified since creation. Rollback aborted.",
// "Failed to delete created file: <reason>".
Result<std::string> rollback_file_change(const std::filesystem::path& history_dir, std::string_view change_id,
                                         const std::vector<std::string>& allowed_roots,
                                         const ProtectedLocations& protected_places);

}  // namespace tessarune
