#pragma once
// The bridge's events to the page: "bridge-state" with a fresh state snapshot and
// "bridge-activity" with one activity entry. Fire and forget: a failed emit is dropped.

#include <optional>
#include <string>
#include <string_view>

#include "page_events/page_events.h"
#include "records/page_state.h"

namespace tessarune {

inline constexpr std::string_view kBridgeStateEvent = "bridge-state";
inline constexpr std::string_view kBridgeActivityEvent = "bridge-activity";

// An entry with a new random id, the current time and the given kind and message.
// None only when the random source fails.
std::optional<ActivityEntry> make_activity_entry(std::string kind, std::string message);

void emit_bridge_state(PageEvents& events, const BridgeState& snapshot);
void emit_bridge_activity(PageEvents& events, std::string kind, std::string message);
void emit_bridge_activity_from_text(PageEvents& events, std::string_view kind, std::string_view message);
// An entry that also names the tool's capability and target, and the change it made.
void emit_tool_activity(PageEvents& events, std::string kind, std::string message, std::string_view capability,
                        std::string_view target, std::optional<std::string> change_id);

}  // namespace tessarune
