/*
 * Describes one path from a descriptor held open on the object, not from repeated lookups by name.
 * The start check resolves the path and tests it against the roots; the opened object's own
 * location is then tested again before any metadata is given out. Only after that is the answer
 * filled in, with the read policy's verdict last.
 */
#include "mutation/stat_file.h"

#include <fcntl.h>

#include "mutation/read_reach.h"
#include "platform/canonical_path.h"
#include "platform/file_descriptor.h"

namespace tessarune {
namespace {

constexpr std::string_view kStatOutsideText = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";

// Whatever is neither a link nor a directory counts as "file", pipes and devices included, and so
// also gets a size.
std::string stat_type(mode_t mode) {
  if (S_ISLNK(mode)) return "other";
  if (S_ISDIR(mode)) return "directory";
  return "file";
}

}  // namespace

Result<FileStat> execute_stat_file(const std::string& requested, const std::vector<std::string>& roots,
                                   const ProtectedLocations& protected_places) {
  const ReadStart start =
      TRY(begin_read(requested, roots, protected_places, ProtectedPlaces::out_of_reach,
                     {"NOT_FOUND: Path does not exist or cannot be resolved", kStatOutsideText}));
  const std::filesystem::path& canonical = start.canonical;
  const ReadReach& reach = start.reach;

  // The metadata of the object itself, held open so that its place can be checked:
  // a link put in its place meanwhile is described as a link, never followed.
  auto object = open_descriptor(canonical, O_PATH | O_NOFOLLOW);
  // O_PATH needs no read permission on the object, so a file the user cannot read is still
  // described.
  if (!object) return fail("Cannot read metadata: " + os_error_text(object.error()));
  auto status = stat_descriptor(object->get());
  if (!status) return fail("Cannot read metadata: " + os_error_text(status.error()));
  auto opened = descriptor_path(object->get());
  // An object whose location cannot be determined is refused like one outside the roots.
  if (!opened || !reach.reaches(*opened)) return fail(std::string(kStatOutsideText));

  FileStat stat;
  stat.path = path_display_text(canonical);
  stat.type = stat_type(status->st_mode);
  if (stat.type == "file") stat.size = static_cast<std::uint64_t>(status->st_size);
  stat.extension = lower_extension_of(canonical);
  stat.modified_at = modified_seconds(*status);
  set_read_verdict(stat, stat.type == "file", reach, canonical);
  return stat;
}

}  // namespace tessarune
