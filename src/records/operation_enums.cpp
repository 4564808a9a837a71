/*
 * Turns the operation enums into their fixed texts and back. Both directions use the same table
 * for an enum, so the texts must stay in the enum's declared order, and a new enumerator needs its
 * text at the same place.
 */
#include "records/operation_enums.h"

#include <string>

#include "records/enum_text.h"

namespace tessarune {
namespace {

template <class E, std::size_t N>
Result<E> parse_enum_text(const std::array<std::string_view, N>& texts, std::string_view enum_name,
                          std::string_view text) {
  // The text is compared as given, so "running" parses, but "Running" fails with "Unknown
  // OperationState 'Running'".
  if (auto value = enum_from_text<E>(texts, text)) return *value;
  return fail("Unknown " + std::string(enum_name) + " '" + std::string(text) + "'");
}

}  // namespace

std::string_view operation_state_text(OperationState state) { return enum_text(kOperationStateTexts, state); }
std::string_view operation_authority_text(OperationAuthority authority) {
  return enum_text(kOperationAuthorityTexts, authority);
}
std::string_view side_effect_state_text(SideEffectState state) { return enum_text(kSideEffectStateTexts, state); }

Result<OperationState> parse_operation_state(std::string_view text) {
  return parse_enum_text<OperationState>(kOperationStateTexts, "OperationState", text);
}

Result<OperationAuthority> parse_operation_authority(std::string_view text) {
  return parse_enum_text<OperationAuthority>(kOperationAuthorityTexts, "OperationAuthority", text);
}

Result<SideEffectState> parse_side_effect_state(std::string_view text) {
  return parse_enum_text<SideEffectState>(kSideEffectStateTexts, "SideEffectState", text);
}

}  // namespace tessarune
