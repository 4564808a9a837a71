#pragma once
// The operations journal write: how the tool executor leaves one journal event for
// each file and command action it carries out inside a registered workspace,
// whether the action succeeded, failed or was denied. A journal problem never fails
// the action: it becomes an "error" activity entry on the page and a warning code
// that the action may copy into its envelope's "journal_warning".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness/db_open.h"
#include "operations/executor/executor_call.h"
#include "page_events/page_events.h"
#include "records/journal_records.h"
#include "records/result.h"
#include "trust/request_workspace_context.h"

namespace tessarune {

inline constexpr std::string_view kJournalStorageUnavailable = "JOURNAL_STORAGE_UNAVAILABLE";
inline constexpr std::string_view kJournalWriteFailed = "JOURNAL_WRITE_FAILED";

// What the executor knows of one action's outcome.
struct ActionJournalEntry {
  EventKind kind = EventKind::discovery;
  EventStatus status = EventStatus::succeeded;
  // The paths the action touched, absolute; stored relative to the workspace root.
  std::vector<std::string> target_refs;
  std::optional<std::string> change_id;
  std::optional<std::string> before_sha256;
  std::optional<std::string> after_sha256;
  std::optional<std::int32_t> exit_code;
  std::uint64_t duration_ms = 0;  // 0 when the action measured none
  std::string summary;
};

struct JournalOutcome {
  enum class Kind : std::uint8_t {
    recorded,  // the event was appended
    skipped,   // the context names no workspace: nothing written, nothing reported
    warning,   // not written; `warning_code` tells why
  };
  Kind kind = Kind::skipped;
  std::string warning_code;  // JOURNAL_STORAGE_UNAVAILABLE or JOURNAL_WRITE_FAILED

  // The code for the envelope's "journal_warning", or none.
  std::optional<std::string> warning() const {
    return kind == Kind::warning ? std::optional<std::string>(warning_code) : std::nullopt;
  }
};

// Files the event under the context's workspace and task with its targets made
// relative to the workspace root. In order: a context whose storage was unavailable
// reports "JOURNAL_STORAGE_UNAVAILABLE: Harness database is unavailable"; a context
// without a workspace is skipped; a database that failed to open reports
// "JOURNAL_STORAGE_UNAVAILABLE: <its opening error>"; a failed append reports
// "JOURNAL_WRITE_FAILED: Failed to record event: <cause>" (and marks the journal
// degraded). Each report is an "error" activity entry.
JournalOutcome record_journal_event(PageEvents& events, const Result<HarnessDb>& db,
                                    const RequestWorkspaceContext& context, const std::string& tool_name,
                                    const std::optional<std::string>& request_id,
                                    const std::optional<std::string>& operation_id, ActionJournalEntry entry);

// --- for the executor's actions ---

// The workspace (and its task in progress) that holds `path`: where the journal
// event of an action on that path is filed. Empty without a path.
RequestWorkspaceContext path_journal_context(const ExecutorCall& call, const std::optional<std::string>& path);

// How a summary shows `path`: relative to the context's workspace root when it lies
// inside it ("." for the root), else whole.
std::string journal_target_text(const RequestWorkspaceContext& context, std::string_view path);

// Journals the call's outcome (its action as tool name, its request and operation
// ids) under `context`. Answers the warning code for the envelope; the action
// copies it only on the paths that report it.
std::optional<std::string> journal_call_outcome(const ExecutorCall& call, const RequestWorkspaceContext& context,
                                                ActionJournalEntry entry);

}  // namespace tessarune
