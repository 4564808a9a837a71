/*
 * Writes one-line summaries of tool actions and commands, and sorts a command's error text into a
 * fixed set of outcomes. Executed and blocked commands share the same head; a blocked one then
 * ends with the outcome that classify_command_failure picks, first by the leading code, then by
 * wording, then by a default. Paths are handled purely as text, without looking at the disk, and
 * no state is kept between calls.
 */
#include "harness/events/action_summaries.h"

#include <array>
#include <filesystem>
#include <utility>
#include <vector>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// The size must match the number of entries: a spare slot would hold an empty pair, which an error
// with an empty code would match, giving an empty outcome. The outcomes are string literals, so
// the views handed out stay valid for the whole run.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kOutcomeOfCode = {{
    {"USER_DENIED", "USER_DENIED"},
    {"CWD_REQUIRED", "CWD_REQUIRED"},
    {"BINARY_NOT_FOUND", "BINARY_NOT_FOUND"},
    {"EXECUTABLE_NOT_FOUND", "BINARY_NOT_FOUND"},
    {"APPROVAL_TIMEOUT", "APPROVAL_TIMEOUT"},
    {"APPROVAL_CANCELLED", "APPROVAL_CANCELLED"},
    {"COMMAND_REQUIRED", "COMMAND_REQUIRED"},
    {"EXECUTION_FAILED", "EXECUTION_FAILED"},
    {"DANGEROUS_PROGRAM", "DANGEROUS_COMMAND_BLOCKED"},
    {"DANGEROUS_COMMAND_BLOCKED", "DANGEROUS_COMMAND_BLOCKED"},
    {"INLINE_EVAL_BLOCKED", "ARGUMENT_VALIDATION_FAILED"},
    {"ARGUMENT_VALIDATION_FAILED", "ARGUMENT_VALIDATION_FAILED"},
    {"TOCTOU_CWD_BLOCKED", "TOCTOU_CWD_BLOCKED"},
    {"TOCTOU_BINARY_BLOCKED", "TOCTOU_BINARY_BLOCKED"},
    {"TOCTOU_ARGUMENT_BLOCKED", "TOCTOU_ARGUMENT_BLOCKED"},
    {"PATH_OUTSIDE_ALLOWED_ROOT", "PATH_OUTSIDE_ALLOWED_ROOT"},
}};

// Tried in this order on the whole text; the first that occurs decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kOutcomeOfWording = {{
    {"not executable", "BINARY_NOT_FOUND"},
    {"not a regular file", "BINARY_NOT_FOUND"},
    {"cannot find", "BINARY_NOT_FOUND"},
    {"No such file", "BINARY_NOT_FOUND"},
    {"does not exist", "BINARY_NOT_FOUND"},
    {"outside Allowed Roots", "PATH_OUTSIDE_ALLOWED_ROOT"},
    {"denied", "USER_DENIED"},
    {"timed out", "APPROVAL_TIMEOUT"},
    {"cancelled", "APPROVAL_CANCELLED"},
}};

// The named components of a path: a trailing separator adds no component.
std::vector<fs::path> components(const fs::path& path) {
  // "/a/b/" iterates as "/", "a", "b" and an empty part, which is dropped. The leading "/" stays a
  // component, so an absolute path never matches a relative root.
  std::vector<fs::path> parts;
  for (const fs::path& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// The program's file name when it has one in valid UTF-8, else the text as given.
std::string shown_program(std::string_view program) {
  // "/usr/bin/git" is shown as "git", while "/usr/bin/" has no file name and is shown whole.
  const std::string name = fs::path(program).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::string(program);
  return name;
}

std::string working_directory_part(const std::optional<std::string>& working_directory) {
  // An absent, empty or "." directory adds nothing; otherwise the part brings its own leading
  // space.
  if (!working_directory || working_directory->empty() || *working_directory == ".") return {};
  return " in '" + *working_directory + "'";
}

// Gives, for instance, "Executed 'git' (2 args) in 'src'", to which the callers append their
// ending.
std::string command_head(std::string_view verb, std::string_view program, std::uint64_t argument_count,
                         const std::optional<std::string>& working_directory) {
  return std::string(verb) + " '" + shown_program(program) + "' (" + std::to_string(argument_count) + " args)" +
         working_directory_part(working_directory);
}

}  // namespace

std::string format_action_summary(std::string_view tool_name, std::string_view target,
                                  const std::optional<std::string>& detail) {
  std::string summary = std::string(tool_name) + " '" + std::string(target) + "'";
  // An empty detail counts as absent, so no empty parentheses appear.
  if (detail && !detail->empty()) summary += " (" + *detail + ")";
  return summary;
}

// Compares whole components, so "/a/bc" does not lie under "/a/b". A path outside the root comes
// back unchanged. Neither ".." nor symbolic links are resolved.
std::string relativize_path(std::string_view path, std::string_view root) {
  const std::vector<fs::path> root_parts = components(fs::path(root));
  const std::vector<fs::path> path_parts = components(fs::path(path));
  // An empty root leads nothing.
  if (root_parts.empty() || root_parts.size() > path_parts.size()) return std::string(path);
  // The size check above keeps path_parts[i] in range.
  for (std::size_t i = 0; i < root_parts.size(); ++i)
    if (root_parts[i] != path_parts[i]) return std::string(path);
  fs::path rest;
  // With root "/a/b", the path "/a/b/c.txt" has four components and the root three, leaving
  // "c.txt"; a path equal to the root leaves nothing and becomes ".".
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) rest /= path_parts[i];
  return rest.empty() ? std::string(".") : rest.string();
}

std::string format_command_executed_summary(std::string_view program, std::uint64_t argument_count,
                                            std::optional<std::int32_t> exit_code, std::uint64_t duration_ms,
                                            const std::optional<std::string>& working_directory) {
  // An absent exit code is told apart from 0, which reads "exit 0".
  const std::string exit = exit_code ? "exit " + std::to_string(*exit_code) : "no exit code";
  return command_head("Executed", program, argument_count, working_directory) + " -> " + exit + " (" +
         std::to_string(duration_ms) + "ms)";
}

// The error text itself is left out of the summary; only its outcome is shown.
std::string format_command_blocked_summary(std::string_view program, std::uint64_t argument_count,
                                           std::string_view error,
                                           const std::optional<std::string>& working_directory) {
  return command_head("Blocked", program, argument_count, working_directory) +
         " -> reason_code = " + std::string(classify_command_failure(error));
}

std::string_view classify_command_failure(std::string_view error) {
  // Without a colon, find gives npos and the whole text is taken as the code, so a bare
  // "USER_DENIED" is recognised too.
  const std::string_view code = trim_unicode_white_space(error.substr(0, error.find(':')));
  // A known code wins over the wording: "EXECUTION_FAILED: No such file" stays EXECUTION_FAILED.
  for (const auto& [known, outcome] : kOutcomeOfCode)
    if (code == known) return outcome;
  // Table order matters here: "access denied, cannot find x" gives BINARY_NOT_FOUND, because
  // "cannot find" is tried before "denied". The match is case-sensitive.
  for (const auto& [wording, outcome] : kOutcomeOfWording)
    if (error.find(wording) != std::string_view::npos) return outcome;
  // Whatever neither table recognises, an empty text included, ends here.
  return "SECURITY_BLOCKED";
}

}  // namespace tessarune
