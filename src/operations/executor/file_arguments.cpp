/*
 * Reads a file tool's raw parameters into a plain struct; readers that can refuse their arguments
 * return a Result.
 */
#include "operations/executor/file_arguments.h"

#include <filesystem>

#include "records/json/utf8.h"

namespace tessarune {

PathArgs read_path_args(const ActionParams& params) {
  return PathArgs{params.text_or_empty("path"), params.unsigned_number("limit")};
}

SearchFilesArgs read_search_files_args(const ActionParams& params) {
  return SearchFilesArgs{params.text_or_empty("root"), params.text_or_empty("query"), params.unsigned_number("limit")};
}

FileContentArgs read_file_content_args(const ActionParams& params) {
  return FileContentArgs{params.text_or_empty("path"), params.text_or_empty("content"), params.text("expected_sha256")};
}

Result<PatchFileArgs> read_patch_file_args(const ActionParams& params) {
  PatchFileArgs args{params.text_or_empty("path"), params.text_or_empty("expected_sha256"), {}};
  // Absent edits skip the parser and leave the list empty, so the emptiness check below refuses
  // them.
  if (const JsonValue* edits = params.value("edits")) {
    Result<std::vector<StructuredEdit>> parsed = parse_structured_edits(*edits);
    if (!parsed) return fail("INVALID_PATCH", "edits must be an array of {old_text, new_text}");
    args.edits = std::move(*parsed);
  }
  if (args.edits.empty()) return fail("INVALID_PATCH", "edits list cannot be empty");
  return args;
}

Result<CreateDirectoryArgs> read_create_directory_args(const ActionParams& params) {
  // An absent "recursive" counts as true.
  CreateDirectoryArgs args{params.text_or_empty("path"), params.boolean("recursive").value_or(true)};
  // The blank test trims a lossy UTF-8 copy, so invalid bytes don't get in its way. The absolute
  // test uses the untrimmed path: " /tmp" is refused because its leading space makes it relative.
  if (trim_unicode_white_space(to_utf8_lossy(args.path)).empty() || !std::filesystem::path(args.path).is_absolute())
    return fail("INVALID_DIRECTORY_PATH", "create_directory requires a non-empty absolute path");
  return args;
}

}  // namespace tessarune
