/*
 * Writes, amends and copies the one trust decision of the running call, taking the cell's mutex
 * for each access.
 */
#include "permissions/decision_sink.h"

#include <string>
#include <utility>

namespace tessarune {

void record_trust_decision(TrustDecision decision) {
  const DecisionSink* sink = DecisionSinkSlot::current();
  // The slot may be empty or hold a null pointer; either way there is nowhere to record.
  if (sink == nullptr || !*sink) return;
  std::lock_guard lock((*sink)->mutex);
  (*sink)->decision = std::move(decision);
}

void amend_trust_decision(std::string_view decision, std::string_view source) {
  const DecisionSink* sink = DecisionSinkSlot::current();
  if (sink == nullptr || !*sink) return;
  std::lock_guard lock((*sink)->mutex);
  // An amendment needs a record to change; its policy, mode and risk stay as first recorded.
  if (!(*sink)->decision) return;
  (*sink)->decision->decision = std::string(decision);
  (*sink)->decision->source = std::string(source);
}

std::optional<TrustDecision> recorded_trust_decision(const DecisionSink& sink) {
  if (!sink) return std::nullopt;
  std::lock_guard lock(sink->mutex);
  return sink->decision;
}

}  // namespace tessarune
