/*
 * Keeps the claim as one process-wide atomic flag, readable from any thread; setting it takes no
 * lock on the folder.
 */
#include "platform/data_folder_claim_state.h"

#include <atomic>

namespace tessarune {
namespace {

std::atomic<bool> claimed_by_this_start{false};

}  // namespace

void set_data_folder_claimed(bool claimed) { claimed_by_this_start.store(claimed); }

bool data_folder_claimed() { return claimed_by_this_start.load(); }

}  // namespace tessarune
