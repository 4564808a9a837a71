#include "mutation/file_write.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "mutation/mutation_target.h"
#include "platform/atomic_file.h"
#include "platform/canonical_path.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"

namespace tessarune {

std::string temporary_file_name(const std::string& name, std::string_view id) {
  return "." + (is_valid_utf8(name) ? name : std::string("file")) + "." + std::string(id) + ".tmp";
}

namespace {

namespace fs = std::filesystem;

std::string failed_write(const fs::path& target, std::string_view reason) {
  return "Failed atomic write to " + path_display_text(target) + ": " + std::string(reason);
}

// The target's folder, opened without following a link. A folder that cannot even
// be looked up (following links) does not exist; one that exists but cannot be
// reached that way (a link among its folders, a folder moved meanwhile) fails the
// write with the reason.
Result<CheckedFolder> open_target_folder(const fs::path& target) {
  if (target.empty() || !target.has_filename() || target == target.root_path())
    return fail("Target path has no parent directory");
  const fs::path parent = target.parent_path();
  if (parent.empty() || path_holds_nul(target)) return fail("Parent directory does not exist");
  auto folder = open_checked_folder(parent);
  if (folder) return std::move(*folder);
  struct stat parent_status {};
  if (::stat(parent.c_str(), &parent_status) != 0) return fail("Parent directory does not exist");
  return fail(failed_write(target, std::strerror(folder.error().value())));
}

// The FILE_CHANGED text when the file `name` in the folder no longer has the digest
// `expected`. A file that cannot be read as a regular file (a link put in its place
// included), or that has grown past what a mutation may hold, shows an empty digest.
std::optional<std::string> changed_since(const CheckedFolder& folder, const std::string& name,
                                         const std::string& expected) {
  std::string actual;
  if (auto file = open_regular_file_at(folder.fd(), name, LinkPolicy::refuse)) {
    auto content = file->read_at_most(kMutationSizeLimit + 1);
    if (content && content->size() <= kMutationSizeLimit) actual = sha256_hex(*content);
  }
  if (actual == expected) return std::nullopt;
  return file_changed_error(expected, actual);
}

Result<void> write_in_folder(const CheckedFolder& folder, const fs::path& target, std::string_view content,
                             const WriteGuard& guard, bool no_replace) {
  std::string id = guard.temp_id;
  if (id.empty()) {
    auto uuid = random_uuid_v4_hex();
    if (!uuid) return fail(failed_write(target, uuid.error()));
    id = std::move(*uuid);
  }
  const std::string name = target.filename().native();

  AtomicWriteOptions options;
  options.no_replace = no_replace;
  options.before_rename = [&]() -> std::optional<std::string> {
    if (guard.temp_written) guard.temp_written();
    if (guard.unchanged_sha256) {
      if (std::optional<std::string> changed = changed_since(folder, name, *guard.unchanged_sha256)) return changed;
    }
    if (guard.before_rename) {
      if (auto passed = guard.before_rename(); !passed) return passed.error();
    }
    return std::nullopt;
  };
  options.after_rename = guard.after_rename;
  auto written = write_file_atomically_in(folder.fd(), name, temporary_file_name(name, id), content, options);
  if (written) return {};
  if (written.error().step == AtomicWriteStep::before_rename) return fail(written.error().reason);
  if (no_replace && written.error().step == AtomicWriteStep::rename && written.error().error_number == EEXIST)
    return fail(std::string(kFileAlreadyExists));
  return fail(failed_write(target, written.error().reason));
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view content, const WriteGuard& guard) {
  CheckedFolder folder = TRY(open_target_folder(target));
  return write_in_folder(folder, target, content, guard, false);
}

Result<void> write_file_atomic(const CheckedFolder& folder, const fs::path& target, std::string_view content,
                               const WriteGuard& guard) {
  return write_in_folder(folder, target, content, guard, false);
}

Result<void> create_new_file(const fs::path& target, std::string_view content, const WriteGuard& guard) {
  CheckedFolder folder = TRY(open_target_folder(target));
  // Anything there counts, a link (also one that leads nowhere) included.
  if (stat_in_folder(folder, target.filename().native())) return fail(std::string(kFileAlreadyExists));
  return write_in_folder(folder, target, content, guard, true);
}

}  // namespace tessarune
