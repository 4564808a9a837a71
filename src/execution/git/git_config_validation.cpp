/*
 * Decides whether one configuration file may be used, and returns a fingerprint of it when it may.
 * The file is first checked as a file (type, location, encoding) and read into memory; its text
 * then goes through the line check, and libgit2 walks the entries of the same canonical path with
 * the same directive judge. Both readings must pass. A missing file is no failure but an empty
 * result, which callers must tell apart from a fingerprint.
 */
#include "execution/git/git_config_validation.h"

#include <git2.h>

#include <system_error>

#include "execution/git/git_config_allowlist.h"
#include "harness/workspace/git_handles.h"
#include "mutation/allowed_roots.h"
#include "platform/canonical_path.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

}  // namespace

Result<void> check_git_config_entries(const fs::path& path, const GitConfigEntryJudge& entry_judge) {
  // libgit2 must be initialized before any other call into it.
  git::ensure_libgit2();
  git_config* opened = nullptr;
  if (git_config_open_ondisk(&opened, path.c_str()) != 0)
    return fail("GIT_CONFIG_READ_FAILED", "Cannot read " + path_display_text(path) + ": " + git::take_last_error());
  git::Config config(opened);
  // libgit2 takes a plain function pointer, so the callback cannot capture; the judge and its
  // refusal travel through the payload pointer instead.
  struct Judged {
    const GitConfigEntryJudge& judge;
    std::optional<std::string> error;
  } judged{entry_judge, std::nullopt};
  auto judge = [](const git_config_entry* entry, void* payload) -> int {
    const std::string_view name = entry->name;
    // `remote.origin.url` splits at its outermost dots into `remote`, `origin` and `url`. With one
    // dot there is no subsection; with none, the whole name is the key and the section is empty.
    const std::size_t first = name.find('.');
    const std::size_t last = name.rfind('.');
    const std::string_view section = first == std::string_view::npos ? std::string_view() : name.substr(0, first);
    std::optional<std::string_view> subsection;
    if (first != last) subsection = name.substr(first + 1, last - first - 1);
    const std::string_view key = last == std::string_view::npos ? name : name.substr(last + 1);
    // libgit2 gives a null value for a key written without "=", which git reads as true.
    const std::string_view value = entry->value ? std::string_view(entry->value) : std::string_view("true");
    Result<void> checked = static_cast<Judged*>(payload)->judge(section, subsection, key, value);
    if (checked) return 0;
    static_cast<Judged*>(payload)->error = checked.error();
    return 1;  // stops the walk
  };
  const int walked = git_config_foreach(config.get(), judge, &judged);
  // Looked at before `walked`, because a refusal also makes the walk end with a nonzero result and
  // would otherwise be reported as a read failure.
  if (judged.error) return fail(*judged.error);
  if (walked != 0)
    return fail("GIT_CONFIG_READ_FAILED", "Cannot read " + path_display_text(path) + ": " + git::take_last_error());
  return {};
}

Result<std::optional<GitConfigFile>> read_git_config_file(const fs::path& path,
                                                          const std::vector<std::string>& allowed_roots) {
  std::error_code error;
  // Absence is an ordinary outcome, so it is answered before the steps that would report it as an
  // error.
  if (fs::status(path, error).type() == fs::file_type::not_found) return std::optional<GitConfigFile>();
  const std::string shown = path_display_text(path);
  // Unlike `status`, this looks at the entry itself and does not follow a link, which is what lets
  // the next test see one.
  const fs::file_status entry = fs::symlink_status(path, error);
  if (error) return fail("GIT_CONFIG_STAT_FAILED", "Cannot inspect " + shown + ": " + os_error_text(error));
  if (fs::is_symlink(entry)) return fail("SECURITY_BLOCKED", "Git configuration file " + shown + " cannot be a symlink");
  // Not only a folder: a pipe or a device would block the read or never end.
  if (!fs::is_regular_file(entry))
    return fail("SECURITY_BLOCKED", "Git configuration path " + shown + " is not a regular file");
  Result<fs::path> canonical = canonicalize_path(path);
  if (!canonical) return fail("GIT_CONFIG_CANONICALIZE_FAILED", "Cannot canonicalize " + shown + ": " + canonical.error());
  const std::string canonical_text = path_display_text(*canonical);
  // The roots are compared with the canonical path, so a linked folder higher up in `path` cannot
  // make an outside file appear to be inside.
  if (!find_containing_root(*canonical, canonicalize_roots(allowed_roots)))
    return fail("SECURITY_BLOCKED", "Git configuration file " + canonical_text + " is outside Allowed Roots");
  // The file read is the file checked: a link put in its place meanwhile is refused.
  Result<std::string> bytes = read_regular_file(*canonical, LinkPolicy::refuse);
  if (!bytes) return fail("GIT_CONFIG_READ_FAILED", "Cannot read " + canonical_text + ": " + bytes.error());
  if (!is_valid_utf8(*bytes))
    return fail("GIT_CONFIG_READ_FAILED", "Cannot read " + canonical_text + ": stream did not contain valid UTF-8");
  return std::optional<GitConfigFile>(GitConfigFile{std::move(*canonical), std::move(*bytes)});
}

// Holds both path and content, so equal bytes at another path give another fingerprint.
std::string GitConfigFile::fingerprint_entry() const { return path_display_text(canonical) + ":" + sha256_hex(bytes); }

Result<std::optional<std::string>> validate_git_config(const fs::path& path,
                                                       const std::vector<std::string>& allowed_roots) {
  const std::optional<GitConfigFile> file = TRY(read_git_config_file(path, allowed_roots));
  if (!file) return std::optional<std::string>();
  // The stricter reading goes first: a value continued on the next line is refused here, though
  // libgit2 would join the lines and accept the syntax.
  TRY_STATUS(check_git_config_text(file->bytes, path_display_text(file->canonical)));
  TRY_STATUS(check_git_config_entries(file->canonical, check_git_config_directive));
  // The hash is taken from the bytes already in memory, the ones the line check saw.
  return std::optional<std::string>(file->fingerprint_entry());
}

}  // namespace tessarune
