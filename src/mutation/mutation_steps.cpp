/*
 * Translates step names and reports reached steps to an optional observer, held in one atomic
 * pointer.
 */
#include "mutation/mutation_steps.h"

#include <atomic>

namespace tessarune {
namespace {

std::atomic<MutationStepObserver> g_observer{nullptr};

}  // namespace

std::optional<MutationStep> parse_mutation_step(std::string_view text) {
  if (text == "snapshot") return MutationStep::snapshot_written;
  if (text == "temp") return MutationStep::temp_written;
  if (text == "rename") return MutationStep::renamed;
  if (text == "index") return MutationStep::before_index_save;
  return std::nullopt;
}

void set_mutation_step_observer(MutationStepObserver observer) { g_observer.store(observer); }

void reached_mutation_step(MutationStep step) {
  // Loaded once, so the pointer tested is the pointer called; while none is installed, a reached
  // step does nothing.
  if (MutationStepObserver observer = g_observer.load()) observer(step);
}

}  // namespace tessarune
