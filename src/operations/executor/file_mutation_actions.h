#pragma once
// The three actions that change a text file inside the Allowed Roots: create_file,
// write_file and patch_file. One skeleton: the arguments and the new content are
// checked, the target is checked, the user sees a line preview and decides, the
// target is checked again, a rollback snapshot is taken, the file is written
// atomically across the operation's commit boundary, and the change is committed
// into the change history; the answer names the change, which the page can undo.

#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_create_file(const ExecutorCall& call);
JsonValue run_write_file(const ExecutorCall& call);
JsonValue run_patch_file(const ExecutorCall& call);

}  // namespace tessarune
