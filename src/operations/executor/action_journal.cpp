/*
 * Ignores both arguments and answers that there is no warning.
 */
#include "operations/executor/action_journal.h"

namespace tessarune {

std::optional<std::string> record_action_journal_event(const ExecutorCall&, const ActionJournalEvent&) {
  return std::nullopt;
}

}  // namespace tessarune
