#pragma once
// The one routine through which every change reaches a user's file: the new content
// goes to a temporary file beside the target, is flushed, and is renamed over the
// target, so the file is always either whole old or whole new. A durable mutation
// passes its point of no return (its commit boundary) just before the rename.
//
// The target's folder is opened once, without following any link (see
// checked_folder.h), and every step works inside that descriptor: the folder that
// was checked is the folder written, even when its path is swapped for a link to
// somewhere else meanwhile.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/checked_folder.h"
#include "records/result.h"

namespace tessarune {

// What the caller adds to a write: the name of its temporary file, and what runs
// around the rename.
struct WriteGuard {
  // The 32 hexadecimal digits in the temporary file's name; empty: those of a fresh
  // random UUID. A change that has a pending record passes its change id's digits,
  // so that the next start can find the temporary file a crash left behind.
  std::string temp_id;
  // Once the new content is flushed in its temporary file.
  std::function<void()> temp_written;
  // The digest the file being replaced must still have just before the rename
  // (nobody wrote it since it was checked); it is read inside the folder, never
  // through a link. Otherwise the write stops with "FILE_CHANGED: ..." and the
  // target is untouched.
  std::optional<std::string> unchanged_sha256;
  // Just before the rename, with the new content flushed: an error stops the write
  // (the temporary file is removed, the target untouched) and is the write's error.
  std::function<Result<void>()> before_rename;
  // Once the rename has succeeded.
  std::function<void()> after_rename;
};

// The temporary file's name for a target named `name`: ".<name>.<id>.tmp", with
// "file" in place of a name that is not UTF-8.
std::string temporary_file_name(const std::string& name, std::string_view id);

// Replaces the target's content (a replaced file keeps its mode) or creates it,
// through a temporary file in the target's folder. Errors: "Target path has no parent
// directory", "Parent directory does not exist", "Failed atomic write to <path>:
// <reason>" (also for a link among the folders of the path), or the guard's error.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               const WriteGuard& guard = {});

// The same in a folder the caller holds open already; `target` names a file in it
// (for the texts, and for its name).
Result<void> write_file_atomic(const CheckedFolder& folder, const std::filesystem::path& target,
                               std::string_view content, const WriteGuard& guard = {});

inline constexpr std::string_view kFileAlreadyExists =
    "FILE_ALREADY_EXISTS: File already exists. Use patch_file or write_file to modify existing files.";

// The create_file variant: never replaces anything at the target (a dangling link
// included), also not a file that appears between its check and its rename.
Result<void> create_new_file(const std::filesystem::path& target, std::string_view content,
                             const WriteGuard& guard = {});

}  // namespace tessarune
