#pragma once
// Landlock's scoping for a sandboxed run: the reaper and everything it starts can
// no longer connect to an abstract Unix socket made outside the run (an X server's
// "@/tmp/.X11-unix/X0", a session bus), nor signal a process outside it. The
// kernel has it from Linux 6.12 (Landlock ABI 6); an older kernel leaves both open.

namespace tessarune {

// Applies the scoping to the calling process and its future children, where the
// kernel has it. Only system calls.
void scope_to_this_run();

}  // namespace tessarune
