#pragma once
// The enums of durable operations, with their texts (the same in JSON and in the
// operations table) and their text parsers.

#include <array>
#include <cstdint>
#include <string_view>

#include "records/result.h"

namespace tessarune {

enum class OperationState : std::uint8_t {
  created,
  queued,
  waiting_approval,
  approved,
  running,
  completed,  // this one and all after it are terminal
  failed,
  denied,
  cancelled,
  approval_expired,
  interrupted,
};

enum class OperationAuthority : std::uint8_t { desktop, control_plane };

// Whether an operation may have changed anything.
enum class SideEffectState : std::uint8_t { none, possible, confirmed };

inline constexpr std::array<std::string_view, 11> kOperationStateTexts = {
    "created",  "queued", "waiting_approval", "approved",         "running",    "completed",
    "failed",   "denied", "cancelled",        "approval_expired", "interrupted"};
inline constexpr std::array<std::string_view, 2> kOperationAuthorityTexts = {"desktop", "control_plane"};
inline constexpr std::array<std::string_view, 3> kSideEffectStateTexts = {"none", "possible", "confirmed"};

std::string_view operation_state_text(OperationState state);
std::string_view operation_authority_text(OperationAuthority authority);
std::string_view side_effect_state_text(SideEffectState state);

constexpr bool is_terminal_operation_state(OperationState state) { return state >= OperationState::completed; }

// Exact, case-sensitive matches with nothing trimmed; any other text fails with
// "Unknown OperationState '<text>'" (and likewise for the other two).
Result<OperationState> parse_operation_state(std::string_view text);
Result<OperationAuthority> parse_operation_authority(std::string_view text);
Result<SideEffectState> parse_side_effect_state(std::string_view text);

}  // namespace tessarune
