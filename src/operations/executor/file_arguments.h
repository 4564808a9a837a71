#pragma once
// The arguments of the file tools. The read tools and create_file/write_file refuse
// no argument here: an absent path is the empty text and is refused by the path
// checks. patch_file refuses unreadable or empty edits and create_directory a path
// that is not absolute.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "operations/executor/action_params.h"
#include "records/result.h"
#include "records/tool_results.h"

namespace tessarune {

// list_directory, stat_file, read_file (only list_directory takes a limit).
struct PathArgs {
  std::string path;
  std::optional<std::uint64_t> limit;
};
struct SearchFilesArgs {
  std::string root;
  std::string query;  // the empty text matches every name
  std::optional<std::uint64_t> limit;
};
// create_file, write_file (only write_file compares a digest).
struct FileContentArgs {
  std::string path;
  std::string content;  // the empty text writes an empty file
  std::optional<std::string> expected_sha256;
};
struct PatchFileArgs {
  std::string path;
  std::string expected_sha256;  // the empty text never equals a digest
  std::vector<StructuredEdit> edits;
};
struct CreateDirectoryArgs {
  std::string path;
  bool recursive = true;
};

PathArgs read_path_args(const ActionParams& params);
SearchFilesArgs read_search_files_args(const ActionParams& params);
FileContentArgs read_file_content_args(const ActionParams& params);
// "INVALID_PATCH: edits must be an array of {old_text, new_text}" whatever the reader's
// complaint, then "INVALID_PATCH: edits list cannot be empty" (absent edits are empty).
Result<PatchFileArgs> read_patch_file_args(const ActionParams& params);
// "INVALID_DIRECTORY_PATH: create_directory requires a non-empty absolute path" for a
// path that is blank or not absolute.
Result<CreateDirectoryArgs> read_create_directory_args(const ActionParams& params);

}  // namespace tessarune
