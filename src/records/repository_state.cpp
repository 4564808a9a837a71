/*
 * Gives the git and development state records their JSON forms and reads them back. Each
 * write_json_fields overload lists the members once, and both the text and the value functions are
 * built on it; a DevState reaches its GitState, and that its worktree status, through sink.record.
 * Reading mirrors this: the read_json_field overloads register the members with a RecordReader in
 * the order in which they are written. The worktree status has a visitor of its own, because its
 * tag decides whether other data is needed.
 */
#include "records/repository_state.h"

#include "records/json/read_errors.h"

namespace tessarune {
namespace {

// GitState and BaselineGitState share two runs of members, split in GitState by `default_branch`.
template <class State>
void write_head_fields(const State& state, JsonFieldSink& sink) {
  sink.boolean("is_repo", state.is_repo);
  sink.optional_string("branch", state.branch);
  sink.optional_string("head", state.head);
}

template <class State>
void write_worktree_fields(const State& state, JsonFieldSink& sink) {
  sink.record("status", state.status);
  sink.string_list("changed_files", state.changed_files);
  // The count comes from its own member, not from the length of the list above, and nothing here
  // compares the two.
  sink.u64("changed_file_count", state.changed_file_count);
  sink.boolean("changed_files_truncated", state.changed_files_truncated);
}

template <class State>
RecordReader& read_head_fields(RecordReader& reader, State& state) {
  // Only registers the members and returns the caller's reader, so that more can be chained on;
  // the input is read when the caller calls read.
  return reader.required("is_repo", state.is_repo).optional("branch", state.branch).optional("head", state.head);
}

template <class State>
RecordReader& read_worktree_fields(RecordReader& reader, State& state) {
  return reader.required("status", state.status)
      .required("changed_files", state.changed_files)
      .required("changed_file_count", state.changed_file_count)
      .required("changed_files_truncated", state.changed_files_truncated);
}

constexpr std::string_view kStateKey = "state";
constexpr std::string_view kErrorKey = "error";

// The tag of a worktree status: a string naming one of the three states.
Result<GitWorktreeState> read_worktree_tag(JsonReader& r) {
  std::string text = TRY(r.read_string("variant identifier"));
  auto state = parse_enum_text<GitWorktreeState>(text);
  // `text` is an owned string because the message quotes it along with the accepted state names.
  if (!state) return fail(r.data_error(unknown_variant_error(text, EnumTexts<GitWorktreeState>::texts)));
  return *state;
}

// Reads the status tagged by `state`, which may stand anywhere among the members; the
// other members are kept until the tag is known, since only `unknown` carries data.
class WorktreeStatusVisitor final : public StructVisitor {
 public:
  explicit WorktreeStatusVisitor(GitWorktreeStatus& out) : out_(out) {}

  Result<int> visit_key(JsonReader& at, std::string_view key) override {
    if (key == kStateKey) {
      if (state_) return fail(at.data_error(duplicate_field_error(kStateKey)));
      return 0;
    }
    // -1 stands for any other key. visit_value takes every number but 0 as an error value, so it
    // relies on not being called with -1.
    return key == kErrorKey ? 1 : -1;
  }

  Result<void> visit_value(JsonReader& value, int field) override {
    if (field == 0)
      state_ = TRY(read_worktree_tag(value));
    else
      errors_.push_back(TRY(value.read_value()));
    return {};
  }

  Result<void> visit_map_end(JsonReader& at) override {
    if (!state_) return fail(at.data_error(missing_field_error(kStateKey)));
    // With any other state the kept `error` members are dropped, whatever their number or type.
    // The form by position is stricter and refuses extra data.
    if (*state_ != GitWorktreeState::unknown) return finish_without_data();
    if (errors_.empty()) return fail(at.data_error(missing_field_error(kErrorKey)));
    // The type of the first error is checked before duplicates, so with two `error` members of
    // which the first is 5 the type error is reported. With two strings out_ is already set to the
    // first when the duplicate fails the read.
    TRY_STATUS(take_error_text([&](std::string message) { return at.data_error(std::move(message)); }));
    if (errors_.size() > 1) return fail(at.data_error(duplicate_field_error(kErrorKey)));
    return {};
  }

  // By position: the tag, then the variant's data (one error text for `unknown`, nothing otherwise).
  Result<void> visit_elements(ElementAccess& elements) override {
    if (!TRY(elements.has_next())) return fail(elements.data_error(missing_field_error(kStateKey)));
    state_ = TRY(read_worktree_tag(elements.reader()));
    while (TRY(elements.has_next())) errors_.push_back(TRY(elements.reader().read_value()));
    // Wraps the error source, since take_error_text serves both forms: here errors come from the
    // ElementAccess, in visit_map_end from the JsonReader.
    auto error_at = [&](std::string message) { return elements.data_error(std::move(message)); };
    if (*state_ != GitWorktreeState::unknown) {
      if (!errors_.empty()) return fail(error_at(invalid_length_error(errors_.size(), "0 elements in sequence")));
      return finish_without_data();
    }
    if (errors_.empty())
      return fail(error_at(invalid_length_error(0, "struct variant GitWorktreeStatus::Unknown with 1 element")));
    TRY_STATUS(take_error_text(error_at));
    // Lengths count the data without the tag: ["unknown", "a", "b"] keeps two values and is
    // reported with length 2 where 1 is expected.
    if (errors_.size() > 1) return fail(error_at(invalid_length_error(errors_.size(), "1 element in sequence")));
    return {};
  }

 private:
  Result<void> finish_without_data() {
    // The error text is left empty, as only `unknown` carries one.
    out_ = GitWorktreeStatus{*state_, {}};
    return {};
  }

  template <class ErrorAt>
  Result<void> take_error_text(ErrorAt error_at) {
    // Needs at least one kept value; both callers return earlier when errors_ is empty.
    const JsonValue& error = errors_.front();
    if (!error.is_string()) return fail(error_at(invalid_type_error(describe_json_value(error), "a string")));
    out_ = GitWorktreeStatus::unknown(error.get<std::string>());
    return {};
  }

  GitWorktreeStatus& out_;
  std::optional<GitWorktreeState> state_;
  // The values found under `error`, or by position every element after the tag, in input order.
  std::vector<JsonValue> errors_;
};

}  // namespace

BaselineGitState baseline_git_state_of(const GitState& git) {
  // Copies all but the default branch, the remote and the two fingerprint members. The values are
  // matched by position, so they must follow the declared order of BaselineGitState; swapping
  // branch and head, for example, could go unnoticed by the compiler.
  return BaselineGitState{git.is_repo,
                          git.branch,
                          git.head,
                          git.status,
                          git.changed_files,
                          git.changed_file_count,
                          git.changed_files_truncated};
}

// --- members ---

void write_json_fields(const GitWorktreeStatus& status, JsonFieldSink& sink) {
  sink.tag(kStateKey, enum_text(status.state));
  // The visitor above demands `error` exactly for this state, so the two conditions must change
  // together.
  if (status.state == GitWorktreeState::unknown) sink.string(kErrorKey, status.error);
}

void write_json_fields(const GitState& git, JsonFieldSink& sink) {
  write_head_fields(git, sink);
  // Stands between the two shared runs, which is why they are separate functions; the reader
  // registers it at the same place.
  sink.optional_string("default_branch", git.default_branch);
  write_worktree_fields(git, sink);
  sink.optional_string("remote", git.remote);
  sink.optional_string("repo_fingerprint", git.repo_fingerprint);
  sink.optional_i64("repo_fingerprint_version", git.repo_fingerprint_version);
}

void write_json_fields(const BaselineGitState& baseline, JsonFieldSink& sink) {
  write_head_fields(baseline, sink);
  write_worktree_fields(baseline, sink);
}

void write_json_fields(const DevState& dev_state, JsonFieldSink& sink) {
  sink.u64("observed_at", dev_state.observed_at);
  sink.record("git", dev_state.git);
  sink.string_list("stack_tags", dev_state.stack_tags);
  sink.string_list("instruction_refs", dev_state.instruction_refs);
  sink.string_list("manifests", dev_state.manifests);
}

// --- forms ---

std::string serialize_git_worktree_status_text(const GitWorktreeStatus& status) { return record_json_text(status); }
std::string serialize_git_state_text(const GitState& git) { return record_json_text(git); }
std::string serialize_baseline_git_state_text(const BaselineGitState& baseline) { return record_json_text(baseline); }
std::string serialize_dev_state_text(const DevState& dev_state) { return record_json_text(dev_state); }

// In this form the keys come out sorted, so an unknown status has `error` before `state`. The
// visitor can read that back because it keeps the error until the tag is known.
JsonValue serialize_git_worktree_status(const GitWorktreeStatus& status) { return record_json_value(status); }
JsonValue serialize_git_state(const GitState& git) { return record_json_value(git); }
JsonValue serialize_baseline_git_state(const BaselineGitState& baseline) { return record_json_value(baseline); }
JsonValue serialize_dev_state(const DevState& dev_state) { return record_json_value(dev_state); }

// --- readers ---

Result<void> read_json_field(JsonReader& r, GitWorktreeStatus& out) {
  WorktreeStatusVisitor visitor(out);
  return r.read_struct("internally tagged enum GitWorktreeStatus", visitor);
}

Result<void> read_json_field(JsonReader& r, GitState& out) {
  RecordReader reader("GitState");
  // The helper returns `reader` itself, so default_branch is registered right after head.
  read_head_fields(reader, out).optional("default_branch", out.default_branch);
  read_worktree_fields(reader, out)
      .optional("remote", out.remote)
      .optional("repo_fingerprint", out.repo_fingerprint)
      .optional("repo_fingerprint_version", out.repo_fingerprint_version);
  return reader.read(r);
}

Result<void> read_json_field(JsonReader& r, BaselineGitState& out) {
  RecordReader reader("BaselineGitState");
  read_head_fields(reader, out);
  // Follows head directly, so the fourth member here is `status`, where GitState has
  // default_branch.
  read_worktree_fields(reader, out);
  return reader.read(r);
}

Result<void> read_json_field(JsonReader& r, DevState& out) {
  // All five members are required: an empty list must be given as [], not left out.
  return RecordReader("DevState")
      .required("observed_at", out.observed_at)
      .required("git", out.git)
      .required("stack_tags", out.stack_tags)
      .required("instruction_refs", out.instruction_refs)
      .required("manifests", out.manifests)
      .read(r);
}

Result<GitWorktreeStatus> deserialize_git_worktree_status(std::string_view text) {
  // The type argument selects the read_json_field overload that does the reading, as in the
  // functions below.
  return read_json_text<GitWorktreeStatus>(text);
}
Result<GitState> deserialize_git_state(std::string_view text) { return read_json_text<GitState>(text); }
Result<BaselineGitState> deserialize_baseline_git_state(std::string_view text) {
  return read_json_text<BaselineGitState>(text);
}
Result<DevState> deserialize_dev_state(std::string_view text) { return read_json_text<DevState>(text); }

}  // namespace tessarune
