#pragma once
// The program and flag policy of a run: programs that never run, flags of git and
// gh that are refused, and the risk level of every other run, which the permission
// decision and the approval dialog use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "execution/policy/program_key.h"
#include "records/result.h"

namespace tessarune {

enum class CommandRiskLevel : std::uint8_t { low, medium, high };

// "low", "medium", "high".
std::string_view command_risk_level_text(CommandRiskLevel level);

// Judged by the program text alone. Fails with the forbidden-program text, the
// forbidden git flag, the gh flag texts or the gh allow-list text.
Result<CommandRiskLevel> check_command_policy(std::string_view program, const std::vector<std::string>& args);

// Judged by the program text, by the name of the file it resolved to and by the
// programs that file is by content: the first refusal of any, else the highest level.
Result<CommandRiskLevel> check_command_policy(std::string_view program, const std::vector<std::string>& args,
                                              const std::optional<ProgramFile>& resolved);

}  // namespace tessarune
