#pragma once
// The risk class recorded with the permission decision of a run: what the
// approve_for_me trust mode may let through without asking. A small vocabulary of
// development tools, judged by the command line's first three words (a git run
// that names a file to write is never routine); anything else falls back on the
// program policy's risk level.

#include <optional>
#include <string_view>

#include "records/capability.h"

namespace tessarune {

// `command_line` is the program text and the arguments joined by single blanks;
// `risk_level` the text of the program policy's level ("low", "medium", "high").
// An absent or blank line is unknown.
RiskClass classify_command_risk(std::optional<std::string_view> command_line, std::optional<std::string_view> risk_level);

}  // namespace tessarune
