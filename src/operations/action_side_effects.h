#pragma once
// Which actions may change anything, by exact, case-sensitive action name.

#include <string_view>

#include "records/operation_enums.h"

namespace tessarune {

// False only for the read-only actions (reads, searches, listings, plans, states,
// device and workspace information); true for every other name, unknown ones too.
bool action_may_have_side_effects(std::string_view action);

// The side-effect state of an operation whose action succeeded: confirmed for the
// actions that change files, run programs or write the harness; none otherwise.
SideEffectState completed_side_effect_state(std::string_view action);

}  // namespace tessarune
