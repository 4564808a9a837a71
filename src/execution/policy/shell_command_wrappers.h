#pragma once
// Programs that hand a command of theirs to a shell, judged as "sh -c" of that command
// and so refused: tmux's commands that start a shell or type into one (new-session,
// new-window, send-keys, run-shell, ...; anything but the commands that list and show,
// and tmux alone), its -c and its "#(...)" formats; at, which runs its commands later
// through a shell (listing, showing and removing jobs aside).

#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// Fail with the inline-code text.
Result<void> check_tmux_arguments(const std::vector<std::string>& args);
Result<void> check_at_arguments(const std::vector<std::string>& args);

}  // namespace tessarune
