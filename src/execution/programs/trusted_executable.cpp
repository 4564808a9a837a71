/*
 * Turns a program's text into the one canonical file it names, or into a refusal. The text is
 * judged before any file is touched; then a path is resolved from a base folder, while a bare name
 * is searched for folder by folder, and both routes end in the same judgement of location, name
 * and content. A run's own program is searched for in the trusted folders; one that a wrapper
 * starts is searched for in the child's PATH, where it must also be executable.
 */
#include "execution/programs/trusted_executable.h"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>

#include <unistd.h>

#include "execution/runner/child_env.h"
#include "execution/error_code_part.h"
#include "execution/programs/program_content.h"
#include "execution/trusted_folders.h"
#include "platform/canonical_path.h"
#include "platform/data_dirs.h"

namespace tessarune {
namespace {

// Plain text prefixes of a canonical path: temporary and shared-memory folders,
// which anyone may write, never hold a program that runs.
constexpr std::array<std::string_view, 5> kTemporaryPrefixes = {"/tmp", "/var/tmp", "/private/tmp", "/dev/shm",
                                                                "/run/user"};

constexpr std::string_view kNotFoundHint =
    "Use an explicit executable path if the tool is installed outside trusted directories.";
constexpr std::string_view kPolicyHint = "Use an executable permitted by Tessarune's deterministic execution policy.";

// A backslash counts too, so "a\b" is resolved as a path and not searched for in the folders.
bool is_explicit_path(std::string_view program) { return program.find_first_of("/\\") != std::string_view::npos; }

// The resolved file judged by where it lies, by its own name and by its content (a
// copy of a forbidden program is that program).
Result<ProgramFile> judge_resolved(std::filesystem::path canonical) {
  const std::string text = path_display_text(canonical);
  for (std::string_view prefix : kTemporaryPrefixes)
    if (text.starts_with(prefix))
      return fail("SECURITY_BLOCKED", "Executing binaries from temporary directories is forbidden");
  // The text's own name was judged earlier, but a link can lead elsewhere: "tool" linked to a
  // forbidden program passes that first check and is refused here under its target's name. The key
  // and the text above must be taken before the path is moved away below.
  const std::string key = program_key(canonical.native());
  if (is_forbidden_program(rules_name(key))) return fail(forbidden_program_error(key));
  // Opening and hashing the file comes last, after the checks that need only its path.
  ProgramFile file = program_file_at(std::move(canonical));
  for (const std::string& content_key : file.keys_by_content)
    if (is_forbidden_program(rules_name(content_key))) return fail(forbidden_program_error(content_key));
  return file;
}

Result<ProgramFile> resolve_explicit_path(std::string_view program, const std::filesystem::path& base) {
  // Joining keeps an absolute program as it is: with base "/work", "/usr/bin/env" stays
  // "/usr/bin/env", while "./tool" becomes "/work/./tool" before it is canonicalized.
  Result<std::filesystem::path> canonical = canonicalize_path(base / std::string(program));
  if (!canonical) return fail("COMMAND_NOT_FOUND", "Executable at '" + std::string(program) + "' not found");
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(*canonical, error);
  if (error) return fail("Cannot read executable metadata: " + os_error_text(error));
  if (!std::filesystem::is_regular_file(status))
    return fail("Target '" + std::string(program) + "' is not a regular file");
  return judge_resolved(std::move(*canonical));
}

// `executable`: also require the execute permission, as a search of PATH does.
std::optional<std::filesystem::path> find_in_dir(const std::filesystem::path& dir, std::string_view name,
                                                 bool executable = false) {
  std::error_code error;
  const std::filesystem::path candidate = dir / std::string(name);
  // The error argument keeps this test from throwing. Each failure in this function is a plain
  // miss, so the caller goes on to its next folder.
  if (!std::filesystem::is_regular_file(candidate, error)) return std::nullopt;
  if (executable && ::access(candidate.c_str(), X_OK) != 0) return std::nullopt;
  Result<std::filesystem::path> canonical = canonicalize_path(candidate);
  if (!canonical) return std::nullopt;
  // Asked again of the canonical path, since that is the one handed on to be judged.
  if (!std::filesystem::is_regular_file(*canonical, error)) return std::nullopt;
  return std::move(*canonical);
}

Failure not_found(std::string_view program) {
  return fail("COMMAND_NOT_FOUND",
              "Executable binary '" + std::string(program) + "' not found in trusted executable directories");
}

// The folders of the child's PATH, in order.
std::vector<std::filesystem::path> child_path_folders() {
  std::vector<std::filesystem::path> folders;
  const std::string path = child_search_path(user_home_dir());
  // Empty entries are dropped, and the min turns "no more colons" into the end of the text. For
  // "/a::/b" (size 6): start 0 and end 2 give "/a"; start 3 and end 3 give nothing; start 4 and
  // end 6 give "/b"; start 7 ends the loop.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) folders.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// The text alone: a NUL, or a forbidden program's name, before any file is touched.
Result<void> judge_program_text(std::string_view program) {
  // The system would read such a name only up to its NUL: some other program.
  if (program.find('\0') != std::string_view::npos)
    return fail("SECURITY_BLOCKED", "Program name holds a NUL character");
  const std::string key = program_key(program);
  if (is_forbidden_program(rules_name(key))) return fail(forbidden_program_error(key));
  return {};
}

std::string searched_location_text(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& home) {
  // With home "/home/u", "/home/u/.cargo/bin" is shown as "~/.cargo/bin" and "/usr/bin" in full.
  // The home folder itself is left out here because its relative form is ".", which would read
  // "~/.".
  if (home && path_lies_under(dir, *home) && !path_equals(dir, *home))
    return "~/" + path_display_text(dir.lexically_relative(*home));
  return path_display_text(dir);
}

}  // namespace

std::vector<std::filesystem::path> trusted_executable_dirs() {
  std::vector<std::filesystem::path> dirs(kFixedTrustedFolders.begin(), kFixedTrustedFolders.end());
  if (std::optional<std::filesystem::path> home = user_home_dir())
    for (std::string_view below : kHomeTrustedFolders) dirs.push_back(*home / below);
  return dirs;
}

Result<std::filesystem::path> resolve_trusted_executable(std::string_view program, const std::filesystem::path& base) {
  TRY_STATUS(judge_program_text(program));
  if (is_explicit_path(program)) return TRY(resolve_explicit_path(program, base)).path;
  // The first folder that holds the name decides: if its file is refused, that refusal is returned
  // at once and no later folder is tried.
  for (const std::filesystem::path& dir : trusted_executable_dirs())
    if (std::optional<std::filesystem::path> found = find_in_dir(dir, program))
      return TRY(judge_resolved(std::move(*found))).path;
  return not_found(program);
}

// Walks the same folders with the same file test as resolve_trusted_executable, so both settle on
// the same entry; this one judges nothing and returns the entry with its links unresolved.
std::string program_found_at(std::string_view program) {
  if (is_explicit_path(program)) return std::string(program);
  for (const std::filesystem::path& dir : trusted_executable_dirs())
    if (find_in_dir(dir, program)) return (dir / std::string(program)).native();
  return std::string(program);
}

Result<ProgramFile> resolve_started_program(std::string_view program, const std::filesystem::path& cwd) {
  TRY_STATUS(judge_program_text(program));
  if (is_explicit_path(program)) return resolve_explicit_path(program, cwd);
  // A file without execute permission is passed over, so a later folder of the PATH can still
  // supply the program.
  for (const std::filesystem::path& dir : child_path_folders())
    if (std::optional<std::filesystem::path> found = find_in_dir(dir, program, true))
      return judge_resolved(std::move(*found));
  return not_found(program);
}

std::expected<std::filesystem::path, CommandNotFoundDetails> build_command_not_found_error(
    std::string_view program, const std::filesystem::path& base) {
  Result<std::filesystem::path> resolved = resolve_trusted_executable(program, base);
  if (resolved) return std::move(*resolved);
  CommandNotFoundDetails details;
  details.message = resolved.error();
  // The code is cut from the failure text, so the choices below depend on how the messages above
  // begin.
  details.code = error_code_part(details.message);
  details.program = std::string(program);
  details.platform = "linux";
  const bool not_found = details.code == "COMMAND_NOT_FOUND";
  // A path was looked for in one place only, so just a bare name gets the list of folders, in the
  // order they were searched.
  if (not_found && !is_explicit_path(program)) {
    const std::optional<std::filesystem::path> home = user_home_dir();
    for (const std::filesystem::path& dir : trusted_executable_dirs())
      details.searched_locations.push_back(searched_location_text(dir, home));
  }
  details.hint = std::string(not_found ? kNotFoundHint : kPolicyHint);
  return std::unexpected(std::move(details));
}

}  // namespace tessarune
