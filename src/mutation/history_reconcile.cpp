#include "mutation/history_reconcile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mutation/change_history_files.h"
#include "mutation/file_write.h"
#include "mutation/history_index.h"
#include "mutation/mutation_target.h"
#include "platform/checked_folder.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// The folder's entry names in listing order; nothing when it cannot be listed.
std::vector<std::string> list_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) names.push_back(it->path().filename().string());
  return names;
}

// A record file of the folder (a regular file, not a link) whose change id has the
// change-id form; none otherwise, and the file is left alone.
std::optional<ChangeRecord> read_record_file(const fs::path& path) {
  auto text = read_regular_file(path, LinkPolicy::refuse);
  if (!text) return std::nullopt;
  auto record = deserialize_change_record(*text);
  if (!record || !is_change_id(record->change_id)) return std::nullopt;
  return std::move(*record);
}

// A path holding a NUL byte would name another file in the system calls.
bool usable_path(const std::string& path) { return path.find('\0') == std::string::npos; }

// What the reconcile finds of a changed file: it is read only inside its recorded
// folder, opened without following a link (the agent's writes went there the same
// way), only when it is a regular file and not a link itself (so a record naming a
// pipe or a device cannot stall the start-up), and at most one byte beyond what a
// mutation may hold: a larger file matches neither digest of a change.
struct TargetState {
  bool present = false;
  std::optional<std::string> digest;  // none when it cannot be read
};

TargetState look_at_target(const std::string& path) {
  if (!usable_path(path)) return {};
  const fs::path target(path);
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return {};
  auto folder = open_checked_folder(target.parent_path());
  if (!folder) {
    // A folder that is gone holds no file; one reached only through a link holds
    // something this start cannot judge.
    const int error = folder.error().value();
    return TargetState{error != ENOENT && error != ENOTDIR, std::nullopt};
  }
  if (!stat_in_folder(*folder, name)) return {};
  TargetState state{true, std::nullopt};
  auto file = open_regular_file_at(folder->fd(), name, LinkPolicy::refuse);
  if (!file) return state;
  auto content = file->read_at_most(kMutationSizeLimit + 1);
  if (!content || content->size() > kMutationSizeLimit) return state;
  state.digest = is_valid_utf8(*content) ? sha256_hex(*content) : sha256_hex(to_utf8_lossy(*content));
  return state;
}

enum class Settlement { commit, conflict, abandon, abandon_with_backup };

Settlement settle(const ChangeRecord& record) {
  const TargetState target = look_at_target(record.path);
  const std::optional<std::string>& digest = target.digest;
  if (record.tool != "create_file") {
    if (!digest) return Settlement::conflict;
    if (*digest == record.after_sha256) return Settlement::commit;
    if (!record.before_sha256) return Settlement::conflict;
    if (*digest == *record.before_sha256) return Settlement::abandon_with_backup;
    return Settlement::conflict;
  }
  if (!target.present) return Settlement::abandon;
  if (!digest || *digest != record.after_sha256) return Settlement::conflict;
  return Settlement::commit;
}

constexpr std::string_view kReplacementCharacter = "\xef\xbf\xbd";  // U+FFFD

// A write cut off between its temporary file and its rename leaves that file beside
// the target. The agent's writes name it with the change id's digits, which nobody
// outside learns before the change is committed, so a file of that name in the
// target's folder was made by this program; it goes when it is a regular file (a
// link or anything else of that name stays). A target whose name was not UTF-8 is
// recorded lossily, and its temporary file is named "file".
void remove_leftover_temporary(const ChangeRecord& record) {
  if (!usable_path(record.path)) return;
  const fs::path target(record.path);
  const std::string name = target.filename().string();
  if (name.empty() || !target.has_parent_path()) return;
  const std::string_view digits = std::string_view(record.change_id).substr(kChangeIdPrefix.size());
  std::vector<std::string> candidates{temporary_file_name(name, digits)};
  if (name.find(kReplacementCharacter) != std::string::npos) candidates.push_back(temporary_file_name("file", digits));
  auto folder = open_checked_folder(target.parent_path());
  if (!folder) return;
  for (const std::string& candidate : candidates) {
    auto status = stat_in_folder(*folder, candidate);
    if (status && S_ISREG(status->st_mode)) ::unlinkat(folder->fd(), candidate.c_str(), 0);
  }
}

// Every file touched here is named by the record's checked change id, inside the
// folder or beside the record's target; the record's own `backup_file` path is
// never used.
void settle_pending_records(const fs::path& dir) {
  for (const std::string& name : list_names(dir)) {
    if (!name.ends_with(kPendingRecordSuffix)) continue;
    fs::path pending = dir / name;
    auto record = read_record_file(pending);
    if (!record) continue;
    const std::string& id = record->change_id;
    switch (settle(*record)) {
      case Settlement::commit:
        ::rename(pending.c_str(), change_file_path(dir, id, kRecordSuffix).c_str());
        break;
      case Settlement::conflict:
        ::rename(pending.c_str(), change_file_path(dir, id, kConflictRecordSuffix).c_str());
        break;
      case Settlement::abandon_with_backup:
        ::unlink(pending.c_str());
        if (record->backup_file) ::unlink(change_file_path(dir, id, kBackupSuffix).c_str());
        break;
      case Settlement::abandon:
        ::unlink(pending.c_str());
        break;
    }
    remove_leftover_temporary(*record);
  }
}

bool is_committed_record_name(const std::string& name) {
  return name.starts_with(kChangeIdPrefix) && name.ends_with(kRecordSuffix) &&
         !name.ends_with(kPendingRecordSuffix) && !name.ends_with(kConflictRecordSuffix);
}

// Record files first, then the old index's entries of ids not seen yet.
std::vector<ChangeRecord> collect_records(const fs::path& dir) {
  std::vector<ChangeRecord> records;
  std::set<std::string> seen;
  for (const std::string& name : list_names(dir)) {
    if (!is_committed_record_name(name)) continue;
    auto record = read_record_file(dir / name);
    if (record && seen.insert(record->change_id).second) records.push_back(std::move(*record));
  }
  for (ChangeRecord& record : load_history_index(dir)) {
    if (!is_change_id(record.change_id)) continue;
    if (seen.insert(record.change_id).second) records.push_back(std::move(record));
  }
  return records;
}

// Newest first (ties keep their order); the changes beyond the limit lose their
// backup and record files.
void order_and_cap(const fs::path& dir, std::vector<ChangeRecord>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ChangeRecord& a, const ChangeRecord& b) { return a.created_at > b.created_at; });
  if (records.size() <= kHistoryIndexLimit) return;
  for (std::size_t i = kHistoryIndexLimit; i < records.size(); ++i) {
    const ChangeRecord& removed = records[i];
    if (removed.backup_file) ::unlink(change_file_path(dir, removed.change_id, kBackupSuffix).c_str());
    ::unlink(change_file_path(dir, removed.change_id, kRecordSuffix).c_str());
  }
  records.resize(kHistoryIndexLimit);
}

}  // namespace

void reconcile_history(const fs::path& history_dir) {
  settle_pending_records(history_dir);
  std::vector<ChangeRecord> records = collect_records(history_dir);
  order_and_cap(history_dir, records);
  if (auto saved = save_history_index(history_dir, records); !saved)
    std::fprintf(stderr, "WARNING: Failed to save reconciled history index: %s\n", saved.error().c_str());
}

}  // namespace tessarune
