/*
 * Runs the four read actions through one shared sequence: target, decision, filesystem work,
 * report. Each run_ function reads its arguments, builds a ReadCall, resolves the target with that
 * object's protected places, and passes run() the approval wording and a lambda that does the
 * work. The lambda is called only once the decision lets the call proceed. What differs between
 * the actions lies in the ReadTool constants, the wording and the lambda. Every way out of run()
 * writes one journal event and returns an envelope.
 */
#include "operations/executor/read_tool_actions.h"

#include <functional>
#include <utility>

#include "mutation/list_directory.h"
#include "mutation/read_file.h"
#include "mutation/search_files.h"
#include "mutation/stat_file.h"
#include "operations/executor/decision_stage.h"
#include "operations/executor/file_arguments.h"
#include "operations/executor/journal_write.h"
#include "operations/executor/read_targets.h"
#include "operations/executor/result_envelope.h"
#include "permissions/shown_text.h"
#include "harness/events/action_summaries.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

constexpr std::string_view kOutcomeDash = " \xe2\x80\x94 ";  // " — "

// What each of the four calls itself in its texts.
struct ReadTool {
  Capability capability;
  EventKind journal_kind;
  std::string_view verb;            // "list_directory", "search_files", "stat_file", "read"
  std::string_view approval_verb;   // "list_directory", "search", "stat", "read"
  std::string_view success_kind;    // the activity kind of a success
  std::string_view failure_prefix;  // "Failed" or "Blocked": the activity of a failed operation
};

// ReadCall keeps a reference to its ReadTool, so these constants live at namespace scope. The two
// verbs can differ: a search is refused as "Blocked search_files: ..." but approved as "Approved
// once: search ...".
constexpr ReadTool kListDirectory{Capability::list_directory, EventKind::discovery, "list_directory",
                                  "list_directory", "list", "Failed"};
constexpr ReadTool kSearchFiles{Capability::search_files, EventKind::discovery, "search_files", "search", "search",
                                "Blocked"};
constexpr ReadTool kStatFile{Capability::stat_file, EventKind::discovery, "stat_file", "stat", "stat", "Blocked"};
constexpr ReadTool kReadFile{Capability::read_file, EventKind::read, "read", "read", "read", "Blocked"};

// What a successful operation reports.
struct ReadSuccess {
  JsonValue result;
  // Taken from the operation's result, so it may differ from the requested text that refusals and
  // failures are journaled under.
  std::string path;  // the result's path: the journal's target
  std::string activity;
  // When absent, the summary is formatted without a detail.
  std::optional<std::string> detail;  // of the journal summary
};

using ReadOperation = std::function<Result<ReadSuccess>()>;

// The approval texts, where {} is the requested path (or the query) and R the root.
struct ApprovalWording {
  std::string waiting;
  std::string subject;  // what the approved, denied and timed-out texts name
};

// Carries one read call from its resolved target to its envelope. It refers to the call and the
// tool without owning them, so both must outlive it. The target has to be resolved before run(),
// with protected_places() of this same object.
class ReadCall {
 public:
  ReadCall(const ExecutorCall& call, const ReadTool& tool, std::string requested)
      : call_(call),
        tool_(tool),
        requested_(std::move(requested)),
        context_(path_journal_context(call, requested_)) {}

  // Taken once for the call, like its roots: the target resolution and the work
  // judge by the same places.
  const ProtectedLocations& protected_places() const { return protected_; }

  // Takes the target already resolved, so a blocked one ends here without a decision being asked
  // for. Activity entries come before the journal event on the paths that emit both.
  JsonValue run(const ResolvedReadTarget& resolved, const ApprovalWording& wording, const ReadOperation& operation) {
    if (const auto* blocked = std::get_if<BlockedTarget>(&resolved)) {
      emit_call_activity(call_, "error", blocked->activity);
      journal(EventStatus::denied, requested_, blocked->summary);
      return error_envelope(call_.request_id, blocked->error);
    }
    // Cannot fail: the variant has two alternatives, and the blocked one has returned above.
    const ReadTarget& target = std::get<ReadTarget>(resolved);
    // The decision judges the canonical path, while a session grant covers the root that holds it.
    DecisionStageResult decision = run_decision_stage(call_, decision_request(target), texts(target, wording));
    if (!decision.proceeds()) return end_at_decision(decision);

    // The work starts from the requested text, not from the target judged above. A wait for
    // approval may lie in between, and the filesystem can change meanwhile, so the operation is
    // given the roots and protected places again.
    Result<ReadSuccess> outcome = operation();
    if (!outcome) {
      // Reads, for a failed stat of "a.txt", "Blocked stat_file: a.txt — " followed by the error.
      // Only list_directory says "Failed" here.
      emit_call_activity(call_, "error",
                         std::string(tool_.failure_prefix) + " " + std::string(tool_.verb) + ": " + requested_ +
                             std::string(kOutcomeDash) + outcome.error());
      journal(EventStatus::failed, requested_, failed_summary(outcome.error()));
      return error_envelope(call_.request_id, outcome.error());
    }
    emit_call_activity(call_, tool_.success_kind, outcome->activity);
    std::string summary =
        format_action_summary(tool_name(), journal_target_text(context_, outcome->path), outcome->detail);
    // Written before the envelope is built, because a warning from the journal has to travel in
    // it. The result is moved out last, after the path, activity and detail have been used.
    std::optional<std::string> warning = journal(EventStatus::succeeded, outcome->path, std::move(summary));
    return success_envelope(call_.request_id, std::move(outcome->result), std::move(warning));
  }

 private:
  // The journal's tool name: the action's wire name.
  std::string tool_name() const { return std::string(capability_name(tool_.capability)); }
  // Says "Failed" whatever the tool's failure_prefix is, so one failed stat reads "Blocked
  // stat_file: ..." as activity and "Failed stat_file: ..." in the journal.
  std::string failed_summary(const std::string& error) const { return "Failed " + std::string(tool_.verb) + ": " + error; }

  // Fills in what is the same for each outcome of this call: the kind and a single target. The
  // returned text is the journal warning, which run() passes on for a success; the denied and
  // failed paths do not use it.
  std::optional<std::string> journal(EventStatus status, std::string target, std::string summary) {
    ActionJournalEntry entry;
    entry.kind = tool_.journal_kind;
    entry.status = status;
    entry.target_refs = {std::move(target)};
    entry.summary = std::move(summary);
    return journal_call_outcome(call_, context_, std::move(entry));
  }

  DecisionRequest decision_request(const ReadTarget& target) const {
    DecisionRequest request;
    request.capability = tool_.capability;
    request.target_path = target.path;
    request.grant_scope = GrantScope::filesystem_root(target.root);
    return request;
  }

  DecisionTexts texts(const ReadTarget& target, const ApprovalWording& wording) const {
    const std::string verb(tool_.approval_verb);
    DecisionTexts texts;
    texts.group = ApprovalTextGroup::file_tool;
    texts.blocked_prefix = "Blocked " + std::string(tool_.verb) + ": ";
    texts.waiting = wording.waiting;
    texts.approved_once = "Approved once: " + verb + " " + wording.subject;
    texts.granted_for_session = "Granted for session: " + verb + " in " + shown_path_text(target.root);
    texts.denied = "Denied by user: " + verb + " " + wording.subject;
    // The 60s is plain text and does not follow a change to the real waiting time.
    texts.timed_out = "Approval timed out after 60s for " + verb + " " + wording.subject;
    return texts;
  }

  // Call this only for a decision that does not proceed and that carries an error, as the error is
  // dereferenced without a test. It writes the journal event and the envelope but emits no
  // activity.
  JsonValue end_at_decision(const DecisionStageResult& decision) {
    // A policy denial's error must begin with this prefix: its 13 characters are cut off by length
    // alone, and substr throws on a text shorter than that. "USER_DENIED: not allowed" is
    // journaled for a read as "Blocked read: not allowed", while the envelope keeps the whole
    // error.
    static constexpr std::string_view kDeniedPrefix = "USER_DENIED: ";
    const std::string verb(tool_.verb);
    switch (decision.outcome) {
      case DecisionOutcome::policy_denied:
        journal(EventStatus::denied, requested_, "Blocked " + verb + ": " + decision.error->substr(kDeniedPrefix.size()));
        break;
      case DecisionOutcome::user_denied: journal(EventStatus::denied, requested_, "Denied " + verb + " by user"); break;
      case DecisionOutcome::no_answer:
        journal(EventStatus::timed_out, requested_, "Approval timed out for " + verb);
        break;
      // Any outcome without a case above is journaled as a failure with its full error.
      default: journal(EventStatus::failed, requested_, failed_summary(*decision.error)); break;
    }
    return error_envelope(call_.request_id, *decision.error);
  }

  const ExecutorCall& call_;
  const ReadTool& tool_;
  // Must stay declared before context_: members are initialized in declaration order, and the
  // context is built from this one after the constructor's argument has been moved away.
  std::string requested_;
  RequestWorkspaceContext context_;
  // Looked up anew for each ReadCall, so no list is carried over from one call to the next.
  ProtectedLocations protected_ = ProtectedLocations::of_current_user();
};

// The noun is used as it stands, whatever the count: 3 and "entries" give "3 entries".
std::string count_text(std::size_t count, std::string_view noun) { return std::to_string(count) + " " + std::string(noun); }

}  // namespace

JsonValue run_list_directory(const ExecutorCall& call) {
  const PathArgs args = read_path_args(call.params);
  ReadCall read(call, kListDirectory, args.path);
  // The approval texts use this shown form; the resolver, the operation and the journal get the
  // path as sent.
  const std::string shown = shown_text(args.path);
  return read.run(resolve_list_directory_target(args.path, call.effective_roots, read.protected_places()),
                  {"Waiting for approval to list directory " + shown, shown}, [&]() -> Result<ReadSuccess> {
                    // The lambda may capture by reference because run() calls it before returning,
                    // while args and read are still alive.
                    DirectoryListing listing = TRY(execute_list_directory(args.path, args.limit, call.effective_roots, read.protected_places()));
                    const std::string entries = count_text(listing.entries.size(), "entries");
                    std::string activity = "Listed " + listing.path + " (" + entries + ")";
                    // Copied, not moved, because the listing is serialized with its path
                    // afterwards.
                    std::string path = listing.path;
                    return ReadSuccess{serialize_directory_listing(listing), std::move(path), std::move(activity),
                                       entries};
                  });
}

JsonValue run_search_files(const ExecutorCall& call) {
  const SearchFilesArgs args = read_search_files_args(call.params);
  // The search root stands as the requested path, so a refused or failed search is journaled under
  // the root, not the query.
  ReadCall read(call, kSearchFiles, args.root);
  return read.run(resolve_search_files_target(args.root, call.effective_roots, read.protected_places()),
                  {"Waiting for approval to search '" + shown_text(args.query) + "' in " + shown_text(args.root),
                   "'" + shown_text(args.query) + "'"},
                  [&]() -> Result<ReadSuccess> {
                    SearchResult found =
                        TRY(execute_search_files(args.root, args.query, args.limit, call.effective_roots,
                                             read.protected_places()));
                    const std::string matches = count_text(found.matches.size(), "matches");
                    std::string activity = "Searched '" + found.query + "' in " + found.root + " (" + matches + ")";
                    std::string path = found.root;
                    return ReadSuccess{serialize_search_result(found), std::move(path), std::move(activity),
                                       "query '" + found.query + "', " + matches};
                  });
}

JsonValue run_stat_file(const ExecutorCall& call) {
  const PathArgs args = read_path_args(call.params);
  ReadCall read(call, kStatFile, args.path);
  return read.run(resolve_stat_file_target(args.path, call.effective_roots, read.protected_places()),
                  {"Waiting for approval to inspect metadata for " + shown_text(args.path), shown_text(args.path)},
                  [&]() -> Result<ReadSuccess> {
                    FileStat stat = TRY(execute_stat_file(args.path, call.effective_roots, read.protected_places()));
                    std::optional<std::string> detail;
                    // A stat without a size leaves the detail out; a size of 2048 gives "2048
                    // bytes".
                    if (stat.size) detail = std::to_string(*stat.size) + " bytes";
                    std::string activity = "Inspected stat for " + stat.path;
                    std::string path = stat.path;
                    return ReadSuccess{serialize_file_stat(stat), std::move(path), std::move(activity),
                                       std::move(detail)};
                  });
}

JsonValue run_read_file(const ExecutorCall& call) {
  const PathArgs args = read_path_args(call.params);
  ReadCall read(call, kReadFile, args.path);
  const std::string shown = shown_text(args.path);
  return read.run(resolve_read_file_target(args.path, call.effective_roots, read.protected_places()),
                  {"Waiting for approval to read " + shown, shown}, [&]() -> Result<ReadSuccess> {
                    FileReadResult file = TRY(check_readable_file(args.path, call.effective_roots, read.protected_places()));
                    // Formatted from the byte count the check reports, so it does not depend on
                    // the content that is moved out below.
                    const std::string bytes = std::to_string(file.bytes) + " bytes";
                    std::string activity = "Read " + file.path + " (" + bytes + ")";
                    std::string path = file.path;
                    // The content is handed over, not copied: it may be a megabyte.
                    std::string content = std::exchange(file.content, {});
                    // Must come after the exchange, so that the serializer meets an empty content
                    // and does not copy the text.
                    JsonValue result = serialize_file_read_result(file);
                    // Puts the real content in place after serializing; without this step the
                    // reply would lack the file's text.
                    result["content"] = std::move(content);
                    return ReadSuccess{std::move(result), std::move(path), std::move(activity), bytes};
                  });
}

}  // namespace tessarune
