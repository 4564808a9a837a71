/*
 * Turns the platform clock's whole seconds into decimal text.
 */
#include "harness/unix_time_text.h"

#include "platform/clock.h"

namespace tessarune {

std::string current_unix_seconds_text() { return std::to_string(unix_seconds_now()); }

}  // namespace tessarune
