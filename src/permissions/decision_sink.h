#pragma once
// The decision sink of one tool call: a shared cell holding at most one
// TrustDecision, installed in a task-local slot while the call runs. The decision
// engine records each verdict there and the approval wait amends it; the operation
// coordinator stores what it holds with the operation. Without a sink nothing is
// recorded.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/runtime/task_local.h"
#include "records/trust_records.h"

namespace tessarune {

struct DecisionSinkCell {
  std::mutex mutex;
  std::optional<TrustDecision> decision;
};

using DecisionSink = std::shared_ptr<DecisionSinkCell>;

struct DecisionSinkTag;
using DecisionSinkSlot = TaskLocal<DecisionSink, DecisionSinkTag>;

// Replaces the content of the installed sink.
void record_trust_decision(TrustDecision decision);
// Overwrites the decision and source of the record the installed sink holds; does
// nothing when it holds none.
void amend_trust_decision(std::string_view decision, std::string_view source);

// A copy of what the sink holds.
std::optional<TrustDecision> recorded_trust_decision(const DecisionSink& sink);

}  // namespace tessarune
