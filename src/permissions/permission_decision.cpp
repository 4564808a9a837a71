/*
 * Supplies the texts of decisions; the order of kDecisionSourceTexts must follow DecisionSource,
 * or a source would be recorded under another's name.
 */
#include "permissions/permission_decision.h"

#include "records/enum_text.h"

namespace tessarune {

std::string_view decision_source_text(DecisionSource source) { return enum_text(kDecisionSourceTexts, source); }

std::string operation_lifecycle_error(std::string_view refusal) {
  return "OPERATION_LIFECYCLE: " + std::string(refusal);
}

}  // namespace tessarune
