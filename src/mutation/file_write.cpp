#include "mutation/file_write.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/canonical_path.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"

namespace tessarune {

std::string temporary_file_name(const std::string& name, std::string_view id) {
  return "." + (is_valid_utf8(name) ? name : std::string("file")) + "." + std::string(id) + ".tmp";
}

namespace {

namespace fs = std::filesystem;

bool something_at(const fs::path& path) {
  struct stat status {};
  return !path_holds_nul(path) && ::stat(path.c_str(), &status) == 0;
}

std::string failed_write(const fs::path& target, std::string_view reason) {
  return "Failed atomic write to " + path_display_text(target) + ": " + std::string(reason);
}

Result<void> write_through_temp(const fs::path& target, std::string_view content, const WriteGuard& guard,
                                bool no_replace) {
  if (target.empty() || !target.has_filename() || target == target.root_path())
    return fail("Target path has no parent directory");
  const fs::path parent = target.parent_path();
  struct stat parent_status {};
  if (parent.empty() || path_holds_nul(target) || ::stat(parent.c_str(), &parent_status) != 0)
    return fail("Parent directory does not exist");

  std::string id = guard.temp_id;
  if (id.empty()) {
    auto uuid = random_uuid_v4_hex();
    if (!uuid) return fail(failed_write(target, uuid.error()));
    id = std::move(*uuid);
  }
  const fs::path temp = parent / temporary_file_name(target.filename().native(), id);

  AtomicWriteOptions options;
  options.no_replace = no_replace;
  if (guard.before_rename) {
    options.before_rename = [&]() -> std::optional<std::string> {
      if (auto passed = guard.before_rename(); !passed) return passed.error();
      return std::nullopt;
    };
  }
  options.after_rename = guard.after_rename;
  auto written = write_file_atomically(target, temp, content, options);
  if (written) return {};
  if (written.error().step == AtomicWriteStep::before_rename) return fail(written.error().reason);
  if (no_replace && written.error().step == AtomicWriteStep::rename && written.error().error_number == EEXIST)
    return fail(std::string(kFileAlreadyExists));
  return fail(failed_write(target, written.error().reason));
}

}  // namespace

Result<void> write_file_atomic(const fs::path& target, std::string_view content, const WriteGuard& guard) {
  return write_through_temp(target, content, guard, false);
}

Result<void> create_new_file(const fs::path& target, std::string_view content, const WriteGuard& guard) {
  if (something_at(target)) return fail(std::string(kFileAlreadyExists));
  return write_through_temp(target, content, guard, true);
}

}  // namespace tessarune
