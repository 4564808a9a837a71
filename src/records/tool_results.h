#pragma once
// The answers of the read tools (FileReadResult, FileStat, DirectoryListing,
// SearchResult), of run_command (CommandRunResult) and of get_workspace_authority
// (WorkspaceAuthority), built as JSON values; and the edits of patch_file
// (StructuredEdit), read from the request's JSON value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/record_reader.h"
#include "records/json/value.h"
#include "records/record_fields.h"

namespace tessarune {

struct FileReadResult {
  std::string path;
  std::string content;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::optional<std::uint64_t> modified_at;  // whole seconds since the Unix epoch; null when unknown
};

// One entry of a listing; a FileStat has the same members with `path` for `name`.
struct DirectoryEntry {
  std::string name;
  std::string type;                          // "file", "directory" or "symlink"
  std::optional<std::uint64_t> size;         // left out when absent
  std::optional<std::string> extension;      // left out when absent
  std::optional<std::uint64_t> modified_at;  // left out when absent
  bool readable = false;
  std::optional<std::string> blocked_reason;  // left out when absent
};

struct FileStat {
  std::string path;
  std::string type;  // "file", "directory" or "other"
  std::optional<std::uint64_t> size;
  std::optional<std::string> extension;
  std::optional<std::uint64_t> modified_at;
  bool readable = false;
  std::optional<std::string> blocked_reason;
};

struct DirectoryListing {
  std::string path;
  std::vector<DirectoryEntry> entries;
  bool truncated = false;
};

struct SearchMatch {
  std::string path;
  std::string relative_path;
  std::string type;                   // "file" or "directory"
  std::optional<std::uint64_t> size;  // left out when absent
  bool readable = false;
};

struct SearchResult {
  std::string root;
  std::string query;
  std::vector<SearchMatch> matches;
  std::uint64_t scanned_count = 0;
  bool truncated = false;
};

struct CommandRunResult {
  std::string program;
  std::string resolved_binary;
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::int32_t> exit_code;  // null when the process gave none
  std::string stdout_text;                // "stdout"
  std::string stderr_text;                // "stderr"
  std::uint64_t duration_ms = 0;
  bool timed_out = false;
  bool truncated = false;
};

// The policy texts ("allow", "ask" or "deny") of three actions.
struct WorkspaceAuthorityPermissions {
  std::string create_file;
  std::string create_directory;
  std::string run_command;
};

struct WorkspaceAuthority {
  std::string workspace_id;
  std::string workspace_name;
  std::string trust_mode;     // the workspace's trust mode text
  std::string sandbox_scope;  // the workspace's sandbox scope text
  WorkspaceAuthorityPermissions permissions;
  bool remote_mutation_allowed = false;
};

struct StructuredEdit {
  std::string old_text;
  std::string new_text;
  std::optional<std::uint64_t> expected_occurrences;  // absent counts as 1 where edits are applied
  bool operator==(const StructuredEdit&) const = default;
};

void write_json_fields(const FileReadResult& result, JsonFieldSink& sink);
void write_json_fields(const DirectoryEntry& entry, JsonFieldSink& sink);
void write_json_fields(const FileStat& stat, JsonFieldSink& sink);
void write_json_fields(const DirectoryListing& listing, JsonFieldSink& sink);
void write_json_fields(const SearchMatch& match, JsonFieldSink& sink);
void write_json_fields(const SearchResult& result, JsonFieldSink& sink);
void write_json_fields(const CommandRunResult& result, JsonFieldSink& sink);
void write_json_fields(const WorkspaceAuthorityPermissions& permissions, JsonFieldSink& sink);
void write_json_fields(const WorkspaceAuthority& authority, JsonFieldSink& sink);

JsonValue serialize_file_read_result(const FileReadResult& result);
JsonValue serialize_file_stat(const FileStat& stat);
JsonValue serialize_directory_listing(const DirectoryListing& listing);
JsonValue serialize_search_result(const SearchResult& result);
JsonValue serialize_command_run_result(const CommandRunResult& result);
JsonValue serialize_workspace_authority(const WorkspaceAuthority& authority);

// One edit: an object by key, or an array of two or three elements by position.
Result<void> read_json_field(JsonReader& r, StructuredEdit& out);
Result<StructuredEdit> deserialize_structured_edit(const JsonValue& value);
// The `edits` argument: an array of edits, in order; the first bad element fails it all.
Result<std::vector<StructuredEdit>> parse_structured_edits(const JsonValue& value);

}  // namespace tessarune
