#pragma once
// The one-line summaries and target references of the journal events that the tool
// executor writes for its file and command actions, and the fixed outcome codes
// that say why a command did not run. Paths are shown relative to the workspace
// root where they lie inside it, so the journal reads the same on every machine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarune {

// "<tool> '<target>'", then " (<detail>)" when the detail is given and not empty.
std::string format_action_summary(std::string_view tool_name, std::string_view target,
                                  const std::optional<std::string>& detail = std::nullopt);

// The path relative to `root` when the root's components lead the path's ("." for
// the root itself), else the path unchanged. Components compare exactly, so a root
// ".../work" is no prefix of ".../workshop/a".
std::string relativize_path(std::string_view path, std::string_view root);

// "Executed '<program>' (<n> args)[ in '<cwd>'] -> exit <code>|no exit code (<ms>ms)".
std::string format_command_executed_summary(std::string_view program, std::uint64_t argument_count,
                                            std::optional<std::int32_t> exit_code, std::uint64_t duration_ms,
                                            const std::optional<std::string>& working_directory);

// "Blocked '<program>' (<n> args)[ in '<cwd>'] -> reason_code = <outcome code>".
std::string format_command_blocked_summary(std::string_view program, std::uint64_t argument_count,
                                           std::string_view error, const std::optional<std::string>& working_directory);

// One of the fixed outcome codes ("USER_DENIED", "BINARY_NOT_FOUND", ...,
// "SECURITY_BLOCKED") for a refusal or failure text: by its code when that is a
// known one, else by what the whole text says.
std::string_view classify_command_failure(std::string_view error);

}  // namespace tessarune
