/*
 * Clears the GitHub token variables first, then makes the process undumpable.
 */
#include "state/process_start.h"

#include "execution/github/environment_tokens.h"
#include "platform/process_secrecy.h"

namespace tessarune {

void secure_process_start() {
  take_github_token_variables();
  make_process_undumpable();
}

}  // namespace tessarune
