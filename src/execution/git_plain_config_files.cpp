/*
 * Checks a git configuration file and, depth first, the files it includes. Each file is judged
 * line by line and then again entry by entry under the same rule. The caller's CheckedGitConfig
 * collects the visited files and their fingerprints across the whole walk.
 */
#include "execution/git_plain_config_files.h"

#include "execution/git_config_lines.h"
#include "execution/git_config_validation.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// git follows includes ten deep.
constexpr int kIncludeDepth = 10;

Result<void> check_file(const fs::path& path, const GitConfigPlaces& places, CheckedGitConfig& checked, int depth) {
  // The starting file has depth 0, so ten levels of includes pass and the eleventh fails.
  if (depth > kIncludeDepth)
    return fail("SECURITY_BLOCKED", "Git configuration includes nest too deep at " + path_display_text(path));
  const std::optional<GitConfigFile> file = TRY(read_git_config_file(path, places.allowed_roots));
  if (!file) {
    // Absence is recorded too, so the fingerprint changes if the file appears later.
    checked.fingerprint.push_back(path_display_text(path.lexically_normal()) + ":absent");
    return {};
  }
  // The file is marked before its includes are followed, so a cycle such as A, B, A ends here
  // without an error.
  if (!checked.files.insert(file->canonical).second) return {};
  checked.fingerprint.push_back(file->fingerprint_entry());
  std::vector<fs::path> includes;
  const fs::path folder = file->canonical.parent_path();
  // The refusal as the judge gave it, without the parser's line number.
  std::optional<std::string> refusal;
  auto judge = [&](const GitConfigDirective& directive) -> Result<void> {
    if (!is_git_config_include(directive.section, directive.subsection, directive.key))
      return check_plain_git_config_entry(directive.section, directive.subsection, directive.key, directive.value,
                                          places);
    const std::string_view named = directive.value;
    // The line parser expands nothing, so a home path, a prefix or a quoted name would be taken
    // literally and point to the wrong file.
    if (named.empty() || named.starts_with('~') || named.starts_with("%(") || named.starts_with('"'))
      return fail("SECURITY_BLOCKED", "Git configuration include '" + std::string(named) + "' cannot be followed");
    const fs::path target(std::string{named});
    // Relative includes start from the including file's folder: "extra" in /w/.git/config means
    // /w/.git/extra. They are only collected here and followed once this whole file has passed.
    includes.push_back(target.is_absolute() ? target : folder / target);
    return {};
  };
  Result<void> parsed = parse_git_config_lines(file->bytes, [&](const GitConfigDirective& directive) {
    Result<void> judged = judge(directive);
    if (!judged) refusal = judged.error();
    return judged;
  });
  // When the parser itself refuses a line, the judge has set no refusal and the parser's text is
  // used.
  if (!parsed) return fail(refusal.value_or(parsed.error()));
  TRY_STATUS(check_git_config_entries(
      file->canonical, [&](std::string_view section, std::optional<std::string_view> subsection, std::string_view key,
                           std::string_view value) {
        return check_plain_git_config_entry(section, subsection, key, value, places);
      }));
  for (const fs::path& include : includes) TRY_STATUS(check_file(include, places, checked, depth + 1));
  return {};
}

}  // namespace

Result<void> check_plain_git_config_file(const fs::path& path, const GitConfigPlaces& places,
                                         CheckedGitConfig& checked) {
  return check_file(path, places, checked, 0);
}

}  // namespace tessarune
