#pragma once
// Ending every process below the calling one: for the reaper of one run (see
// run_reaper.h), which is the subreaper of everything the run started, so that a
// process whose parent has gone comes to it instead of escaping to init.
//
// Safe to call in the child of fork() in a threaded process: only system calls, no
// allocation, no lock.

namespace tessarune {

// Kills every descendant of the calling process (whatever process group or session
// it has moved to) and reaps its children until none is left. Returns once the
// calling process has no child: as it is a subreaper, no descendant is left then.
void end_every_descendant();

}  // namespace tessarune
