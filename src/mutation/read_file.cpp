#include "mutation/read_file.h"

#include <fcntl.h>

#include <cerrno>

#include "mutation/read_reach.h"
#include "platform/canonical_path.h"
#include "platform/file_descriptor.h"
#include "platform/sha256.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

constexpr std::string_view kNotRegular = "Requested path is not a regular file";
constexpr std::string_view kTooLarge = "File exceeds the 1 MB Phase 1 limit";
constexpr std::string_view kReadOutsideText = "Path is outside Allowed Roots";

// The checks that need only the metadata: a regular file, within the limit.
Result<void> check_kind_and_size(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return fail(std::string(kNotRegular));
  if (static_cast<std::uint64_t>(status.st_size) > kReadSizeLimit) return fail(std::string(kTooLarge));
  return {};
}

Result<void> check_policy(const ReadReach& reach, const std::filesystem::path& path) {
  ReadPolicyVerdict verdict = reach.verdict(path);
  if (verdict.readable) return {};
  if (!verdict.blocked_reason) return fail("File is not readable by policy");
  return fail(read_refusal_text(*verdict.blocked_reason));
}

struct OpenedFile {
  FileDescriptor fd;
  struct stat status;
};

// Opens the file judged by `canonical` and judges the opened object again: a file
// swapped for a link, or a folder on the way replaced meanwhile, is refused.
Result<OpenedFile> open_judged_file(const ReadReach& reach, const std::filesystem::path& canonical) {
  auto file = open_descriptor(canonical, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!file) {
    if (file.error() == std::errc::too_many_symbolic_link_levels) return fail(std::string(kNotRegular));
    return fail("Cannot read file: " + os_error_text(file.error()));
  }
  auto status = stat_descriptor(file->get());
  if (!status) return fail("Cannot read metadata: " + os_error_text(status.error()));
  TRY_STATUS(check_kind_and_size(*status));
  auto opened = descriptor_path(file->get());
  if (!opened || !reach.containing_root(*opened)) return fail(std::string(kReadOutsideText));
  TRY_STATUS(check_policy(reach, *opened));
  return OpenedFile{std::move(*file), *status};
}

}  // namespace

std::string read_refusal_text(std::string_view blocked_reason) {
  if (blocked_reason == kSensitiveFileReason) return "Sensitive file type is blocked by policy";
  if (blocked_reason == kExtensionlessReason) return "Extensionless files are blocked in Phase 1";
  return std::string(blocked_reason);
}

Result<FileReadResult> check_readable_file(const std::string& requested, const std::vector<std::string>& roots,
                                           const ProtectedLocations& protected_places) {
  // A protected place is judged by the read policy below, which finds it sensitive.
  const ReadStart start = TRY(begin_read(requested, roots, protected_places, ProtectedPlaces::left_to_policy,
                                         {"File does not exist or cannot be resolved", kReadOutsideText}));
  const std::filesystem::path& canonical = start.canonical;
  const ReadReach& reach = start.reach;

  struct stat status {};
  if (::stat(canonical.c_str(), &status) != 0)
    return fail("Cannot read metadata: " + os_error_text(std::error_code(errno, std::system_category())));
  TRY_STATUS(check_kind_and_size(status));
  TRY_STATUS(check_policy(reach, canonical));

  OpenedFile file = TRY(open_judged_file(reach, canonical));
  // At most one byte more than the limit, so a file that grew after its size was
  // checked is refused instead of read whole.
  auto read = read_up_to(file.fd.get(), kReadSizeLimit + 1, static_cast<std::size_t>(file.status.st_size));
  if (!read) return fail("Cannot read file: " + os_error_text(read.error()));
  if (read->size() > kReadSizeLimit) return fail(std::string(kTooLarge));
  std::string content = std::move(*read);
  if (content.find('\0') != std::string::npos) return fail("Binary/NUL-containing files are blocked");
  if (!is_valid_utf8(content)) return fail("Only UTF-8 text files are supported");

  FileReadResult result;
  result.path = path_display_text(canonical);
  result.bytes = content.size();
  result.sha256 = sha256_hex(content);
  result.modified_at = modified_seconds(file.status);
  result.content = std::move(content);
  return result;
}

}  // namespace tessarune
