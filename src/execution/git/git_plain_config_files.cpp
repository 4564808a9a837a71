/*
 * Takes one configuration file through two readings, and an entry refused in either one fails the
 * file. The results gather in `checked`, which a caller hands on from file to file, so its set of
 * canonical paths and its fingerprint cover a whole series of calls.
 */
#include "execution/git/git_plain_config_files.h"

#include "execution/git/git_config_lines.h"
#include "execution/git/git_config_validation.h"
#include "platform/canonical_path.h"

namespace tessarune {

namespace fs = std::filesystem;

Result<void> check_plain_git_config_file(const fs::path& path, const GitConfigPlaces& places,
                                         CheckedGitConfig& checked) {
  const std::optional<GitConfigFile> file = TRY(read_git_config_file(path, places.allowed_roots));
  if (!file) {
    // Absence is noted too, so that a file created later changes the fingerprint.
    checked.fingerprint.push_back(path_display_text(path.lexically_normal()) + ":absent");
    return {};
  }
  // A file already met under its canonical path adds nothing on a second visit.
  if (!checked.files.insert(file->canonical).second) return {};
  checked.fingerprint.push_back(file->fingerprint_entry());
  // The refusal as the judge gave it, without the parser's line number.
  std::optional<std::string> refusal;
  Result<void> parsed = parse_git_config_lines(
      file->bytes,
      [&](const GitConfigDirective& directive) {
        Result<void> judged = check_plain_git_config_entry(directive.section, directive.subsection, directive.key,
                                                           directive.value, places);
        if (!judged) refusal = judged.error();
        return judged;
      },
      path_display_text(file->canonical));
  // `refusal` stays empty when the parser itself rejects a line; its own error then stands.
  if (!parsed) return fail(refusal.value_or(parsed.error()));
  return check_git_config_entries(
      file->canonical, [&](std::string_view section, std::optional<std::string_view> subsection, std::string_view key,
                           std::string_view value) {
        return check_plain_git_config_entry(section, subsection, key, value, places);
      });
}

}  // namespace tessarune
