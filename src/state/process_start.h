#pragma once
// The first step of the application, before anything else runs: the user's GitHub
// token leaves the process's environment (kept in memory, known to the redaction),
// and the process becomes undumpable, so that no other program of the user, the
// agent's among them, reads the token (or any other secret) out of it.

namespace tessarune {

// Call at the start of main, before any other thread exists.
void secure_process_start();

}  // namespace tessarune
