#pragma once
// The four read actions: list_directory, search_files, stat_file and read_file.
// Each reads its arguments, resolves its target against the call's effective roots
// (a refusal ends the call before the decision), has the call judged and, where
// asked, approved, then lets the filesystem layer resolve the requested text afresh
// and do the work; the outcome becomes an activity entry, a journal event and the
// envelope. A failure text of the filesystem layer is the envelope's error as it is.

#include "operations/executor/executor_call.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_list_directory(const ExecutorCall& call);
JsonValue run_search_files(const ExecutorCall& call);
JsonValue run_stat_file(const ExecutorCall& call);
JsonValue run_read_file(const ExecutorCall& call);

}  // namespace tessarune
