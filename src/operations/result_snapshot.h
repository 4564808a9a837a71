#pragma once
// Bounded result snapshots: what a finished operation keeps of its result and
// reports to the Worker. Redacted by member name, cut where a few large text fields
// run long, reduced to a few metadata members for most harness actions, at most
// 256 KiB, and extended with the recorded authorization decision.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/value.h"
#include "records/result.h"
#include "records/trust_records.h"

namespace tessarune {

// The treatment an action's result gets.
enum class SnapshotClass { content, output, metadata };

// Cut length of "content", "text" and "instructions" (content class).
inline constexpr std::size_t kSnapshotContentFieldLimit = 255 * 1024;
// Cut length of "stdout", "stderr", "preview" and "diff" (output class).
inline constexpr std::size_t kSnapshotOutputFieldLimit = 100 * 1024;
// The longest snapshot text kept.
inline constexpr std::size_t kSnapshotLimit = 256 * 1024;

// By exact comparison of the action name; every unlisted name is metadata.
SnapshotClass snapshot_class_for_action(std::string_view action);

// The snapshot text of a result envelope, written in one pass. The whole envelope is
// redacted (the values of secret-named members, and the forms of a token this process
// knows); the class rules work on its "result" member (a value that is not an
// object is treated as the result itself, an envelope without "result" gets none):
// - content and output: the class's text fields of the result object longer than
//   the class limit are cut on a UTF-8 character boundary and the result object
//   gains "truncated": true;
// - metadata: the result becomes {"action": action} with copies of the identifying
//   members it has ("memory_id", "status", "path", ...), or
//   {"action": action, "metadata_only": true} when it is not an object.
// A text over 256 KiB is replaced by
// {"result_unavailable":"bounded_snapshot_limit","snapshot_truncated":true}.
Result<std::string> bounded_result_snapshot(std::string_view action, const JsonValue& envelope);

// The snapshot text with "authorization" set to the decision (replacing any member
// of that name). A text that does not parse is returned as it is; a snapshot that is
// not an object, or that the member would push over 256 KiB, becomes the limit
// marker object carrying "authorization". No decision: the text unchanged.
std::string attach_snapshot_authorization(std::string snapshot_text, const std::optional<TrustDecision>& decision);

// What a finished operation keeps of its result.
struct FinishedSnapshot {
  std::string text;
  // Whether the text reads back as JSON: it does unless a string in it is not UTF-8 or
  // it nests deeper than 127 levels. Such a text, written by the generic writer, is the
  // very text that reading it and writing it again gives, so it can be reported as it
  // is.
  bool reads_back = false;
};

// The text attach_snapshot_authorization(bounded_result_snapshot(action, envelope),
// decision) gives, made in one pass over the envelope: redacted, cut and bounded as it
// is written, the decision put in its place without the text being read again.
Result<FinishedSnapshot> finished_result_snapshot(std::string_view action, const JsonValue& envelope,
                                                  const std::optional<TrustDecision>& decision);

}  // namespace tessarune
