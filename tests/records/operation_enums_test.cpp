/*
 * Checks that the enums for operation state, authority and side effects convert to and from their
 * texts without loss, that unknown texts are refused with a message quoting them, and which states
 * are terminal. The text tables drive the tests: a position in a table must equal the numeric
 * value of its enumerator, and the terminal check relies on that when it casts indexes to states.
 */
#include "records/operation_enums.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

// Walks one table and compares both directions at each index, so a reordered table or enum fails
// even if the conversions still agree with each other. It returns void because ASSERT_TRUE needs
// that; a failed parse leaves this helper before the result is dereferenced.
template <class E, std::size_t N>
void expect_texts_round_trip(const std::array<std::string_view, N>& texts, Result<E> (*parse)(std::string_view),
                             std::string_view (*text_of)(E)) {
  for (std::size_t i = 0; i < N; ++i) {
    auto parsed = parse(texts[i]);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(static_cast<std::size_t>(*parsed), i);
    EXPECT_EQ(text_of(*parsed), texts[i]);
  }
}

TEST(OperationEnums, TextsRoundTripInDeclaredOrder) {
  expect_texts_round_trip<OperationState>(kOperationStateTexts, parse_operation_state, operation_state_text);
  expect_texts_round_trip<OperationAuthority>(kOperationAuthorityTexts, parse_operation_authority,
                                              operation_authority_text);
  expect_texts_round_trip<SideEffectState>(kSideEffectStateTexts, parse_side_effect_state, side_effect_state_text);
  EXPECT_EQ(operation_state_text(OperationState::waiting_approval), "waiting_approval");
  EXPECT_EQ(operation_authority_text(OperationAuthority::control_plane), "control_plane");
}

TEST(OperationEnums, UnknownTextsAreQuotedUnchanged) {
  const std::pair<std::string, std::string> states[] = {
      {"Queued", "Unknown OperationState 'Queued'"},
      {"QUEUED", "Unknown OperationState 'QUEUED'"},
      {" queued", "Unknown OperationState ' queued'"},
      {"queued ", "Unknown OperationState 'queued '"},
      {"", "Unknown OperationState ''"},
  };
  // Input is neither trimmed nor case-folded, and the quotes in the message keep a leading or
  // trailing space visible.
  for (const auto& [text, expected] : states) EXPECT_EQ(parse_operation_state(text).error(), expected);
  EXPECT_EQ(parse_operation_authority("Desktop").error(), "Unknown OperationAuthority 'Desktop'");
  EXPECT_EQ(parse_operation_authority("").error(), "Unknown OperationAuthority ''");
  EXPECT_EQ(parse_side_effect_state("NONE").error(), "Unknown SideEffectState 'NONE'");
  EXPECT_EQ(parse_side_effect_state(" none").error(), "Unknown SideEffectState ' none'");
}

TEST(OperationEnums, LastSixStatesAreTerminal) {
  // The boundary is positional: indexes 0 to 4 are still open and 5 onwards are terminal. A state
  // inserted before the boundary shifts it, so this number has to move too.
  for (std::size_t i = 0; i < kOperationStateTexts.size(); ++i)
    EXPECT_EQ(is_terminal_operation_state(static_cast<OperationState>(i)), i >= 5) << kOperationStateTexts[i];
}

}  // namespace
}  // namespace tessarune
