#pragma once
// The answers to an "operation_dispatch" and to a finished operation: the
// "operation_accepted" and "operation_terminal" messages built from a stored record,
// and the "error" frame that refuses a dispatch.

#include <string>
#include <string_view>

#include "records/operation_messages.h"
#include "records/operation_record.h"

namespace tessarune {

// The record's identity and state; accepted_at is its creation time.
OperationAcceptedMessage build_operation_accepted(const OperationRecord& record);

// The record's outcome: completed_at (its updated_at when absent), the stored
// snapshot parsed as both "result_snapshot" and "result", and the stored error. A
// snapshot or error that does not parse is left out.
OperationTerminalMessage build_operation_terminal(const OperationRecord& record);

// The "operation_terminal" text of a record:
// serialize_operation_terminal_message(build_operation_terminal(record)). A snapshot
// known to read back as the text it is (one just made, see finished_result_snapshot)
// goes in twice as it is, instead of being read and written again.
std::string operation_terminal_text(OperationRecord record, bool snapshot_reads_back);

// {"error":{"code":...,"message":...},"type":"error"}
std::string operation_error_frame_text(std::string_view code, std::string_view message);

}  // namespace tessarune
