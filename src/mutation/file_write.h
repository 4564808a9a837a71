#pragma once
// The one routine through which every change reaches a user's file: the new content
// goes to a temporary file beside the target, is flushed, and is renamed over the
// target, so the file is always either whole old or whole new. A durable mutation
// passes its point of no return (its commit boundary) just before the rename.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "records/result.h"

namespace tessarune {

// What the caller adds to a write: the name of its temporary file, and what runs
// around the rename.
struct WriteGuard {
  // The 32 hexadecimal digits in the temporary file's name; empty: those of a fresh
  // random UUID. A change that has a pending record passes its change id's digits,
  // so that the next start can find the temporary file a crash left behind.
  std::string temp_id;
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
// <reason>", or the guard's error.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               const WriteGuard& guard = {});

inline constexpr std::string_view kFileAlreadyExists =
    "FILE_ALREADY_EXISTS: File already exists. Use patch_file or write_file to modify existing files.";

// The create_file variant: never replaces anything at the target, also not a file
// that appears between its check and its rename.
Result<void> create_new_file(const std::filesystem::path& target, std::string_view content,
                             const WriteGuard& guard = {});

}  // namespace tessarune
