#pragma once
// Two tools that run a shell command named in their arguments: zip tests its archive
// with the command of -TT (--unzip-command), and ed and red read a file operand that
// begins with "!" as the output of a shell command.

#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// Fails with the inline-code text.
Result<void> check_zip_arguments(const std::vector<std::string>& args);
Result<void> check_ed_arguments(const std::vector<std::string>& args);

}  // namespace tessarune
