#pragma once
// The texts that show a command: the plain line (program and arguments joined by
// single blanks, which the risk class reads), the line shown to the user, where an
// argument holding a blank, a quote, a backslash, a control or a format character
// (or an empty one) is quoted and escaped so that what the user approves is what
// runs, and the list form ["a", "b"].

#include <string>
#include <string_view>
#include <vector>

#include "permissions/shown_text.h"

namespace tessarune {

std::string plain_command_line(std::string_view program, const std::vector<std::string>& args);

std::string shown_command_line(std::string_view program, const std::vector<std::string>& args);

// "[" then each text quoted, separated by ", ", then "]".
std::string quoted_list_text(const std::vector<std::string>& texts);

}  // namespace tessarune
