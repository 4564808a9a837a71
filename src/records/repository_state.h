#pragma once
// The state of a workspace at one moment: its git repository (GitState, with the
// tagged GitWorktreeStatus), the reduced state a task records when it starts
// (BaselineGitState) and the timestamped development snapshot (DevState).
// Each has a compact text form (stored in the harness database, keys in declared
// order), a value form (keys sorted when written out; absent values are null in
// both) and a text reader.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/enum_texts.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "records/json/value.h"
#include "records/record_fields.h"

namespace tessarune {

enum class GitWorktreeState : std::uint8_t { clean, dirty, unknown };

template <>
struct EnumTexts<GitWorktreeState> {
  static constexpr std::array<std::string_view, 3> texts{"clean", "dirty", "unknown"};
};

// Whether the working tree is clean, dirty, or could not be read (with the coded failure text).
struct GitWorktreeStatus {
  GitWorktreeState state = GitWorktreeState::clean;
  std::string error;  // only for `unknown`

  static GitWorktreeStatus clean() { return {GitWorktreeState::clean, {}}; }
  static GitWorktreeStatus dirty() { return {GitWorktreeState::dirty, {}}; }
  static GitWorktreeStatus unknown(std::string error) { return {GitWorktreeState::unknown, std::move(error)}; }
  bool operator==(const GitWorktreeStatus&) const = default;
};

struct GitState {
  bool is_repo = false;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  std::optional<std::string> default_branch;
  GitWorktreeStatus status;
  std::vector<std::string> changed_files;
  std::uint64_t changed_file_count = 0;
  bool changed_files_truncated = false;
  std::optional<std::string> remote;
  std::optional<std::string> repo_fingerprint;
  std::optional<std::int64_t> repo_fingerprint_version;
  bool operator==(const GitState&) const = default;
};

struct BaselineGitState {
  bool is_repo = false;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  GitWorktreeStatus status;
  std::vector<std::string> changed_files;
  std::uint64_t changed_file_count = 0;
  bool changed_files_truncated = false;
  bool operator==(const BaselineGitState&) const = default;
};

struct DevState {
  std::uint64_t observed_at = 0;  // whole seconds since the Unix epoch
  GitState git;
  std::vector<std::string> stack_tags;
  std::vector<std::string> instruction_refs;
  std::vector<std::string> manifests;
  bool operator==(const DevState&) const = default;
};

// The baseline a task records: the first part of the captured git state.
BaselineGitState baseline_git_state_of(const GitState& git);

// --- members, in declared order ---
void write_json_fields(const GitWorktreeStatus& status, JsonFieldSink& sink);
void write_json_fields(const GitState& git, JsonFieldSink& sink);
void write_json_fields(const BaselineGitState& baseline, JsonFieldSink& sink);
void write_json_fields(const DevState& dev_state, JsonFieldSink& sink);

// --- compact text forms ---
std::string serialize_git_worktree_status_text(const GitWorktreeStatus& status);
std::string serialize_git_state_text(const GitState& git);
std::string serialize_baseline_git_state_text(const BaselineGitState& baseline);
std::string serialize_dev_state_text(const DevState& dev_state);
inline void write_git_worktree_status_json_field(JsonTextWriter& w, std::string_view key,
                                                 const GitWorktreeStatus& status) {
  write_record_json_field(w, key, status);
}
inline void write_git_state_json_field(JsonTextWriter& w, std::string_view key, const GitState& git) {
  write_record_json_field(w, key, git);
}

// --- value forms ---
JsonValue serialize_git_worktree_status(const GitWorktreeStatus& status);
JsonValue serialize_git_state(const GitState& git);
JsonValue serialize_baseline_git_state(const BaselineGitState& baseline);
JsonValue serialize_dev_state(const DevState& dev_state);
inline void insert_git_worktree_status_value_field(JsonValue& object, std::string_view key,
                                                   const GitWorktreeStatus& status) {
  insert_record_value_field(object, key, status);
}
inline void insert_git_state_value_field(JsonValue& object, std::string_view key, const GitState& git) {
  insert_record_value_field(object, key, git);
}
inline void insert_baseline_git_state_value_field(JsonValue& object, std::string_view key,
                                                  const BaselineGitState& baseline) {
  insert_record_value_field(object, key, baseline);
}
inline void insert_dev_state_value_field(JsonValue& object, std::string_view key, const DevState& dev_state) {
  insert_record_value_field(object, key, dev_state);
}

// --- readers (object by key or array by position; unknown keys skipped) ---
Result<void> read_json_field(JsonReader& r, GitWorktreeStatus& out);
Result<void> read_json_field(JsonReader& r, GitState& out);
Result<void> read_json_field(JsonReader& r, BaselineGitState& out);
Result<void> read_json_field(JsonReader& r, DevState& out);
Result<GitWorktreeStatus> deserialize_git_worktree_status(std::string_view text);
Result<GitState> deserialize_git_state(std::string_view text);
Result<BaselineGitState> deserialize_baseline_git_state(std::string_view text);
Result<DevState> deserialize_dev_state(std::string_view text);

}  // namespace tessarune
