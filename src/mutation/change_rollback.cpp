#include "mutation/change_rollback.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "mutation/allowed_roots.h"
#include "mutation/change_history_files.h"
#include "mutation/file_write.h"
#include "mutation/history_index.h"
#include "mutation/mutation_locks.h"
#include "mutation/mutation_policy.h"
#include "platform/canonical_path.h"
#include "platform/checked_folder.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOutsideRoots =
    "PATH_OUTSIDE_ALLOWED_ROOT: Target file is outside currently configured Allowed Roots. Rollback denied.";

bool something_exists_at(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// The recorded path made canonical: the file itself when something is there, else
// its canonical folder with its name. None when neither resolves.
std::optional<fs::path> resolve_recorded_path(const fs::path& recorded) {
  if (recorded.empty() || path_holds_nul(recorded) || !recorded.is_absolute()) return std::nullopt;
  if (something_exists_at(recorded)) {
    auto canonical = canonicalize_path(recorded);
    if (!canonical) return std::nullopt;
    return *canonical;
  }
  const std::string name = recorded.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto parent = canonicalize_path(recorded.parent_path());
  if (!parent) return std::nullopt;
  return *parent / name;
}

// The digest of the content read as UTF-8, invalid sequences replaced.
std::string lossy_digest(const std::string& content) {
  return is_valid_utf8(content) ? sha256_hex(content) : sha256_hex(to_utf8_lossy(content));
}

// The current content of the file `name` in the folder, when something is there
// (a link counts, and cannot be read).
std::optional<Result<std::string>> current_content(const CheckedFolder& folder, const std::string& name) {
  if (!stat_in_folder(folder, name)) return std::nullopt;
  auto file = open_regular_file_at(folder.fd(), name, LinkPolicy::refuse);
  if (!file) return Result<std::string>(fail(file.error()));
  return file->read_all();
}

Result<void> restore_previous_content(const fs::path& history_dir, const CheckedFolder& folder,
                                      const ChangeRecord& record, const fs::path& target) {
  if (!record.backup_file) return fail("No backup snapshot exists for this change");
  // The backup is named by the checked change id, never by the record's own path.
  auto backup = read_regular_file(change_file_path(history_dir, record.change_id, kBackupSuffix), LinkPolicy::refuse);
  if (!backup) return fail("Cannot read backup file: " + backup.error());
  if (!is_valid_utf8(*backup)) return fail("Backup file is not valid UTF-8");
  std::unique_lock<std::mutex> file_lock = lock_file_mutation(target);
  if (auto current = current_content(folder, target.filename().native())) {
    if (!*current) return fail("Cannot read current target file: " + current->error());
    if (lossy_digest(**current) != record.after_sha256) {
      // The file holds what the undo would put back (an earlier undo did): there is
      // nothing to do, and no local edit to protect.
      if (**current == *backup) return fail("CHANGE_ALREADY_UNDONE", "Change was already undone");
      return fail("ROLLBACK_CONFLICT",
                  "File was modified locally since this change was made. Undo aborted to protect local edits.");
    }
  }
  return write_file_atomic(folder, target, *backup);
}

Result<void> delete_created_file(const CheckedFolder& folder, const ChangeRecord& record, const fs::path& target) {
  std::unique_lock<std::mutex> file_lock = lock_file_mutation(target);
  const std::string name = target.filename().native();
  auto current = current_content(folder, name);
  if (!current) return {};
  if (!*current) return fail("Cannot read created file: " + current->error());
  if (lossy_digest(**current) != record.after_sha256)
    return fail("ROLLBACK_CONFLICT", "File was modified since creation. Rollback aborted.");
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0)
    return fail(std::string("Failed to delete created file: ") + std::strerror(errno));
  return {};
}

}  // namespace

Result<std::string> rollback_file_change(const fs::path& history_dir, std::string_view change_id,
                                         const std::vector<std::string>& allowed_roots,
                                         const ProtectedLocations& protected_places) {
  std::optional<ChangeRecord> found;
  for (ChangeRecord& record : load_history_index(history_dir)) {
    if (record.change_id == change_id) {
      found = std::move(record);
      break;
    }
  }
  // A record whose id has another form names no files of the folder: it is not one.
  if (!found || !is_change_id(found->change_id)) return fail("CHANGE_NOT_FOUND", "Change record not found");
  const ChangeRecord& record = *found;

  const std::vector<fs::path> roots = canonicalize_roots(allowed_roots);
  std::optional<fs::path> target = resolve_recorded_path(fs::path(record.path));
  if (!target || !find_containing_root(*target, roots)) return fail(std::string(kOutsideRoots));
  if (auto admitted = mutation_file_policy(fs::path(record.path), protected_places); !admitted)
    return fail("SECURITY_BLOCKED", "Target file fails safety policy: " + admitted.error());
  if (auto admitted = mutation_file_policy(*target, protected_places); !admitted)
    return fail("SECURITY_BLOCKED", "Target file fails safety policy: " + admitted.error());

  // The file is reached only inside its resolved folder, which was just checked,
  // opened without following any link: a folder swapped for a link since is no way
  // out of the roots.
  auto folder = open_checked_folder(target->parent_path());
  if (!folder) return fail(std::string(kOutsideRoots));
  if (record.tool == "create_file") {
    TRY_STATUS(delete_created_file(*folder, record, *target));
  } else {
    TRY_STATUS(restore_previous_content(history_dir, *folder, record, *target));
  }
  return record.path;
}

}  // namespace tessarune
