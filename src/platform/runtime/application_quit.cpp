/*
 * Creates the process-wide token on the first call and returns it ever after.
 */
#include "platform/runtime/application_quit.h"

namespace tessarune {

const CancellationToken& application_quit() {
  static const CancellationToken* const quit = new CancellationToken();
  return *quit;
}

}  // namespace tessarune
