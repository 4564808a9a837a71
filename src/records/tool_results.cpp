/*
 * Builds the JSON answers of the file, search, command and authority tools, and reads the edits
 * that a patch request carries. For an answer, a serialize function hands the record to
 * record_json_value, which collects the members its write_json_fields overload names; lists and
 * nested records go on to the overloads of their element types. Edits take the opposite way, from
 * a JSON value through read_json_value to the StructuredEdit reader.
 */
#include "records/tool_results.h"

namespace tessarune {
namespace {

// A FileStat and a DirectoryEntry differ only in the key of their first member.
template <class Entry>
void write_entry_fields(const Entry& entry, std::string_view first_key, std::string_view first, JsonFieldSink& sink) {
  // The caller passes the first key and its value, since the member is `name` in one type and
  // `path` in the other. The rest is reached by member name, so both types must keep these names.
  sink.string(first_key, first);
  sink.string("type", entry.type);
  sink.u64_if_present("size", entry.size);
  sink.string_if_present("extension", entry.extension);
  sink.u64_if_present("modified_at", entry.modified_at);
  sink.boolean("readable", entry.readable);
  sink.string_if_present("blocked_reason", entry.blocked_reason);
}

}  // namespace

void write_json_fields(const FileReadResult& result, JsonFieldSink& sink) {
  sink.string("path", result.path);
  sink.string("content", result.content);
  sink.u64("bytes", result.bytes);
  sink.string("sha256", result.sha256);
  // Unlike the modification time of an entry or a stat, which is left out when absent, this one is
  // written as null, so the key is there in both cases.
  sink.optional_u64("modified_at", result.modified_at);
}

void write_json_fields(const DirectoryEntry& entry, JsonFieldSink& sink) {
  write_entry_fields(entry, "name", entry.name, sink);
}

void write_json_fields(const FileStat& stat, JsonFieldSink& sink) { write_entry_fields(stat, "path", stat.path, sink); }

void write_json_fields(const DirectoryListing& listing, JsonFieldSink& sink) {
  sink.string("path", listing.path);
  // Entries keep the order of the vector, and each is written by the DirectoryEntry overload
  // above.
  sink.record_list("entries", listing.entries);
  sink.boolean("truncated", listing.truncated);
}

void write_json_fields(const SearchMatch& match, JsonFieldSink& sink) {
  sink.string("path", match.path);
  sink.string("relative_path", match.relative_path);
  sink.string("type", match.type);
  sink.u64_if_present("size", match.size);
  sink.boolean("readable", match.readable);
}

void write_json_fields(const SearchResult& result, JsonFieldSink& sink) {
  sink.string("root", result.root);
  sink.string("query", result.query);
  sink.record_list("matches", result.matches);
  sink.u64("scanned_count", result.scanned_count);
  sink.boolean("truncated", result.truncated);
}

void write_json_fields(const CommandRunResult& result, JsonFieldSink& sink) {
  sink.string("program", result.program);
  sink.string("resolved_binary", result.resolved_binary);
  sink.string_list("args", result.args);
  sink.string("cwd", result.cwd);
  // The 32-bit code is widened to 64 bits, which keeps its sign: -1 stays -1.
  sink.optional_i64("exit_code", result.exit_code);
  // The members carry a suffix that the keys lack: stdout and stderr are macros in <cstdio>, so
  // members with the bare names could clash with them.
  sink.string("stdout", result.stdout_text);
  sink.string("stderr", result.stderr_text);
  sink.u64("duration_ms", result.duration_ms);
  sink.boolean("timed_out", result.timed_out);
  sink.boolean("truncated", result.truncated);
}

void write_json_fields(const WorkspaceAuthorityPermissions& permissions, JsonFieldSink& sink) {
  sink.string("create_file", permissions.create_file);
  sink.string("create_directory", permissions.create_directory);
  sink.string("run_command", permissions.run_command);
}

void write_json_fields(const WorkspaceAuthority& authority, JsonFieldSink& sink) {
  sink.string("workspace_id", authority.workspace_id);
  sink.string("workspace_name", authority.workspace_name);
  sink.string("trust_mode", authority.trust_mode);
  sink.string("sandbox_scope", authority.sandbox_scope);
  // Becomes an object of its own under "permissions", not three more members of the authority.
  sink.record("permissions", authority.permissions);
  sink.boolean("remote_mutation_allowed", authority.remote_mutation_allowed);
}

JsonValue serialize_file_read_result(const FileReadResult& result) { return record_json_value(result); }
JsonValue serialize_file_stat(const FileStat& stat) { return record_json_value(stat); }
JsonValue serialize_directory_listing(const DirectoryListing& listing) { return record_json_value(listing); }
JsonValue serialize_search_result(const SearchResult& result) { return record_json_value(result); }
JsonValue serialize_command_run_result(const CommandRunResult& result) { return record_json_value(result); }
JsonValue serialize_workspace_authority(const WorkspaceAuthority& authority) { return record_json_value(authority); }

Result<void> read_json_field(JsonReader& r, StructuredEdit& out) {
  // The order of these calls is also the order of the array form: ["a","b"] replaces a with b and
  // leaves the count absent, and ["a","b",2] sets it to 2. The callback supplies the absent count,
  // so a missing third member is no error, while a missing text is.
  return RecordReader("StructuredEdit")
      .required("old_text", out.old_text)
      .required("new_text", out.new_text)
      .defaulted("expected_occurrences", out.expected_occurrences, [] { return std::optional<std::uint64_t>(); })
      .read(r);
}

Result<StructuredEdit> deserialize_structured_edit(const JsonValue& value) {
  return read_json_value<StructuredEdit>(value);
}

Result<std::vector<StructuredEdit>> parse_structured_edits(const JsonValue& value) {
  // The vector is read element by element through the reader above. Of three edits whose second
  // lacks "new_text", none is returned, not even the valid first one.
  return read_json_value<std::vector<StructuredEdit>>(value);
}

}  // namespace tessarune
