// What a finished operation stores and reports, byte for byte: for each envelope of
// a table of results (large, nested, with sensitive members, at and over the limits),
// the snapshot text kept in the operation's row and the "operation_terminal" text
// sent to the Worker, pinned by their SHA-256 digests and lengths.

#include <gtest/gtest.h>

#include <map>

#include "finished_result_cases.h"
#include "operations/outbound/operation_replies.h"
#include "operations/result_snapshot.h"
#include "platform/sha256.h"
#include "records/operation_error.h"
#include "records/operation_messages.h"
#include "records/operation_record.h"

namespace tessarune::test {
namespace {

// What the texts of a case must be: digest and length of each (an empty digest: no
// snapshot is stored).
struct PinnedTexts {
  // For a missing snapshot the test computes an empty digest and length 0, not the digest of an
  // empty text.
  std::string stored_sha256;
  std::size_t stored_length = 0;
  std::string terminal_sha256;
  std::size_t terminal_length = 0;
};

// Built on the first call and shared from then on. The test walks the cases and looks up their
// names here, so a case renamed in finished_result_cases() needs its key renamed too, and a row is
// read only when a case carries its key.
const std::map<std::string, PinnedTexts>& pinned_texts() {
  // The lengths help to check a changed row. Where an operation completed and its snapshot reads
  // back, the terminal text has twice the stored length plus 195 bytes: 197 gives 589, and 262144
  // gives 524483. The two failures add 283 instead, as their message also reports an error. The
  // two cases that are not UTF-8 and the one with 128 levels share one terminal text of 166 bytes,
  // though their stored texts differ: nothing of the snapshot shows in it.
  static const std::map<std::string, PinnedTexts> pinned = {
      {"a listing of 500 entries", {"e913ec31d350deb799cd634ed96e97272a91ece596d6abd507515ca3646d4df0", 58715, "91e6cf294e7310233b9ad65947e70a2c204deacd29ab8d3b5561e7061f2e208d", 117625}},
      {"a listing of 500 entries, no decision", {"7c91e946e93da43288aa66978977e945373042009d58a5e2ebb8d9c76d99cbe3", 58591, "fcbd522a67e25f8c276dc387d85d3e34602550cbba1ea795026cf21ba43d4a24", 117377}},
      {"a listing over the snapshot limit", {"89922147164a1a3afe7f17606bf9c6a904f1fbf6aa6172772ddc76f71275e964", 197, "03a602bb9b3f091d229aaa9fa7f5cfdb90720b23aa54cc44c6f8db0d5577e19c", 589}},
      {"long output, cut", {"e7e83d15f7c4f8a86eb2c1389f523226b217b329c4b9f416b2f805b98292c34a", 103672, "e50b13eff13a121e9a2ce3739fdfd5a9f51120a762a36256286f61c2b6f070dd", 207539}},
      {"long content, cut before a character", {"0a62413963b94ef038f849986c946cee4ad52d23b681ac55cec8c87e7265ba77", 261360, "73bed953aa054a63e6f56c90e61b3878ee3c2f4ed522bf02bf062cb4763cc688", 522915}},
      {"the content field of a run, not cut", {"89922147164a1a3afe7f17606bf9c6a904f1fbf6aa6172772ddc76f71275e964", 197, "03a602bb9b3f091d229aaa9fa7f5cfdb90720b23aa54cc44c6f8db0d5577e19c", 589}},
      {"content at its limit, not cut", {"c12ac7ae45819adcebe72638d35465e28551316ec0d6fb34b48b3ef51390acab", 261334, "ac58d2e930a7db3b4ed6c8a9250e69804a6375bc42fdfc5e2e84a293b4251548", 522863}},
      {"sensitive members at every depth", {"f346ec2096dc3a6269c2e1bd5129cbb26844df189918c7eb6c0d8afae77e1f85", 499, "b85879ba13b636e1c70a56076fe9ea10b1a9d19d354e5c0b4e25ef1abbe67ec4", 1193}},
      {"sensitive members, no decision", {"30c5c7ae63909616324d941dda061843b54b2f40f9894d2f17d2b6f4d2a6c091", 404, "9ce7986e03fc8b369ae0c768fb0f75aeb6f3e3895ebf84589ba104f138cc7c05", 1003}},
      {"sensitive members of a metadata action", {"c83ce4888d04a820b9c149f7b1a5060d52324840a8725c26f69538393c63e5ff", 303, "0eebc65a72dfe78646946c51b755822206d0b7da2d511d7cd10b3bc94858d1cb", 801}},
      {"a metadata projection", {"c54b27eb9c3d0252be18e58c3612a00faecb48322ce68f4d776051cfe6db1536", 388, "146bd93e2dbf52ba97dddc524b28e52084ab7323359f69038cb4c2214074eea8", 971}},
      {"a metadata result that is no object", {"be6789cea67e129451536ed5a0b95dfe6a6b1eeabfa1ab1ac734cd8a72137be9", 226, "f9da8658d7bd6417d25224493073dd7b5293442d1b985e75e3ece88af04ee535", 647}},
      {"an action of another case", {"f390a8164ccb0dac60ea69f64ae24291b91fdb76852d6fb023b27256fe916317", 204, "6e7aad32027be8f09e59e4f462c732640c70b1d4b8de2582691d82d182c720ff", 603}},
      {"a failure with details", {"1a77cf589a58c41c424c47d9b1412c6a2e5c2a1c75cd17302ffecf055e5cc261", 301, "d5f017f5b4add742f33142e9c61edad8996ef88ce8628b2629fa9d70e0059f10", 885}},
      {"a failure of a metadata action", {"1a77cf589a58c41c424c47d9b1412c6a2e5c2a1c75cd17302ffecf055e5cc261", 301, "d5f017f5b4add742f33142e9c61edad8996ef88ce8628b2629fa9d70e0059f10", 885}},
      {"exactly at the snapshot limit", {"89922147164a1a3afe7f17606bf9c6a904f1fbf6aa6172772ddc76f71275e964", 197, "03a602bb9b3f091d229aaa9fa7f5cfdb90720b23aa54cc44c6f8db0d5577e19c", 589}},
      {"exactly at the snapshot limit, no decision", {"a3f5d96c53dce9822831aa9d178cc29708526dd9f2d935772b9f11dcdcdfadaa", 262144, "33ab590bedc75f06c9e0321fdab7231d97cc334bd9bc5a268c40b2dfb40dfcc8", 524483}},
      {"one byte over the snapshot limit", {"3e1756e30e98b83a36a1f2ce48dc0c7f924a360e2484e5c130f7dcc4c43f2bea", 73, "83d96ff0fd3d9afe12958d9af7c6707b269bc55025d1145e57e5ba3229af249c", 341}},
      {"room for the decision", {"28ba3235af5eb4ce93c8eef917165d31ac81b2f16060888ca0a0d010e9d8e3ff", 262124, "cc765f44e55dfc0a59debfa3ceecf12f712c7b5d1fe7d0446d483a14b2957a1a", 524443}},
      {"a result that is an array", {"e0a934e2e8cdc48665a80fd0cabddae46495a9d2143ab4ef0705066912a922ed", 191, "84a6100bcc61150eef86c4f1e54c1d71147dd25f961952fdd4c9b50218844cc4", 577}},
      {"an array of 300000 strings", {"89922147164a1a3afe7f17606bf9c6a904f1fbf6aa6172772ddc76f71275e964", 197, "03a602bb9b3f091d229aaa9fa7f5cfdb90720b23aa54cc44c6f8db0d5577e19c", 589}},
      {"an envelope that is an array", {"ff1868038240c2549d46b79d81f1ab32f7286380002e8a01d3543e67dd18a529", 168, "15a9afe45331b4cba6c46ef765eb200fb803eac11c0339d03307a72f216a1192", 531}},
      {"an empty envelope", {"66ed9aef3f82fc8c0e2857d7bfb86279a98cd998d29df9392bf4cd3e2ae66457", 125, "fc8e14093b291414daf8497749e2fd29bf361d79943c2d9e0cafeee06d9c3ee4", 445}},
      {"a string that is not UTF-8", {"862050993ae00b9d155c26200509a34f29788dec1fe11f068af1d7f9ed32add9", 79, "929e37ba7350921686f611abee1a1b924dff84f377d3a5ee49bc1f720dc2d9dd", 166}},
      {"a key that is not UTF-8", {"70520e68a1d1f7a44106bb2415b08b5ac260e3b9f7a35528bb55f6f874adb6b3", 69, "929e37ba7350921686f611abee1a1b924dff84f377d3a5ee49bc1f720dc2d9dd", 166}},
      {"a cut that leaves the text UTF-8", {"fdb2ddf23da0beffdcf3c1539d018373d51400c3817399a533fb77e4684c2394", 102612, "625c2e618ea4df1b6a7a442a5b303e3fadf09e651502d59a5af1572c895f171f", 205419}},
      {"127 levels of nesting", {"e4b3b9406fb28cb77dc03264ba8b03015ce4518d2239796255f8c39640a2373d", 435, "a221b780b13b96399d75eeaa94713cfdf4f90d0906bf1f05b141a1604e689551", 1065}},
      {"128 levels of nesting", {"fbd9df658318091f8dcad2c97a21bbc099e5169ebeed5221cc90c1b5faf65e67", 313, "929e37ba7350921686f611abee1a1b924dff84f377d3a5ee49bc1f720dc2d9dd", 166}},
      {"deep nesting under a sensitive member", {"e1f6dc8a1ae8fdacd1288ba048ae14844220067a1f2211187ee1ad709e749af8", 205, "746621524c774b38f047a6211d9ab9826a1ef414252c187a4e4467ff5d7c2f96", 605}},
      {"numbers of every kind", {"3e0ad16ac6608aade781ee195ef6150551bb018b2c491998b7d32334f652d544", 382, "0b19b424ef76a75acbb8dc13d5eb5402202f89289b122bf7a951718b4ce368ba", 959}},
      {"strings with escapes", {"2f687fe01ec80deed64d11adb83fc423d253db9be5b5c752fd4f588939efe7a1", 289, "1f639da88a74651b2f6d555b079db6536c98a6ba95b6625382117e215270daa4", 773}},
  };
  return pinned;
}

// The operation as its finish stores it, before the snapshot: a failure envelope
// ends it failed with its error.
OperationRecord finished_record(const FinishedResultCase& c) {
  // Fixed ids and times, not a clock or a generator, keep the bytes the same on each run. Only the
  // action, the state, the side effect state and the error depend on the case.
  OperationRecord record;
  record.operation_id = "op-1";
  record.request_id = "req-1";
  record.device_id = "device-1";
  // The action decides how the snapshot is made, but the terminal text does not show it: the two
  // failure cases differ in nothing else and share both digests.
  record.action = c.action;
  record.state = OperationState::completed;
  record.side_effect_state = SideEffectState::confirmed;
  record.created_at = 1'700'000'000'000;
  record.started_at = 1'700'000'000'050;
  record.completed_at = 1'700'000'000'123;
  record.updated_at = 1'700'000'000'123;
  record.request_fingerprint = std::string(64, 'a');
  // An envelope that is an array has no "ok" to look up, so is_object() comes first and such a
  // case stays completed. A missing "ok" counts as true, which keeps the empty envelope completed
  // as well.
  if (c.envelope.is_object() && c.envelope.value("ok", true) == false) {
    record.state = OperationState::failed;
    record.side_effect_state = SideEffectState::possible;
    // Stays without a value when the envelope has no details, which is not the same as details
    // that are null.
    std::optional<JsonValue> details;
    if (c.envelope.contains("error_details")) details = c.envelope["error_details"];
    // The code is a constant, and the message is the envelope's whole error text, its own
    // "EXEC_FAILED: " prefix included.
    record.error_json = serialize_operation_error(
        OperationError{.code = "EXEC_FAILED", .message = c.envelope.value("error", ""), .details = details});
  }
  return record;
}

struct FinishedTexts {
  // Without a value when making the snapshot failed; the terminal text is made even then.
  std::optional<std::string> stored;
  std::string terminal;
};

// As the operation's task makes them: the snapshot in one pass, the terminal message
// with that snapshot put in as it is when it reads back.
FinishedTexts finished_texts(const FinishedResultCase& c) {
  OperationRecord record = finished_record(c);
  // Stays false if no snapshot is made, so that operation_terminal_text() is never told that a
  // missing one can be read.
  bool reads_back = false;
  // The decision goes in together with the envelope, so the size limit applies to both: 262144
  // bytes fit alone, but not with the 124 bytes the decision adds.
  if (Result<FinishedSnapshot> snapshot = finished_result_snapshot(c.action, c.envelope, c.decision)) {
    record.result_snapshot_json = std::move(snapshot->text);
    reads_back = snapshot->reads_back;
  }
  // The record must hold its snapshot by now, since the terminal text is built from it. The
  // snapshot is copied into the result, not moved out: the braces are evaluated from left to
  // right, and a move would leave the second call a record with an emptied text.
  return {record.result_snapshot_json, operation_terminal_text(record, reads_back)};
}

// The long way: the bounded snapshot, the decision attached to its text read again,
// and the terminal message built from the stored snapshot read again.
FinishedTexts finished_texts_by_reading_again(const FinishedResultCase& c) {
  // Starts from a fresh record, so nothing the one-pass way computed, its reads_back flag least of
  // all, can leak into the text it is compared with.
  OperationRecord record = finished_record(c);
  // The limit is applied before the decision is attached here, and attaching may still change the
  // outcome: the case exactly at the limit must end as the same 197 bytes that the one pass gives.
  if (Result<std::string> snapshot = bounded_result_snapshot(c.action, c.envelope))
    record.result_snapshot_json = attach_snapshot_authorization(std::move(*snapshot), c.decision);
  // No flag is passed on this way; whether the stored text can be read is found out from the text
  // itself.
  return {record.result_snapshot_json, serialize_operation_terminal_message(build_operation_terminal(record))};
}

// Two separate checks for each case: the digests catch a change that both ways of making the texts
// share, and the comparison with the long way catches one that only a single way has.
TEST(FinishedResultBytes, StoredSnapshotsAndTerminalMessagesAreThePinnedBytes) {
  for (const FinishedResultCase& c : finished_result_cases()) {
    SCOPED_TRACE(c.name);
    const FinishedTexts texts = finished_texts(c);
    // A snapshot that was not made becomes an empty digest and length 0, so its absence can be
    // pinned like a text.
    PinnedTexts actual{texts.stored ? sha256_hex(*texts.stored) : "", texts.stored ? texts.stored->size() : 0,
                       sha256_hex(texts.terminal), texts.terminal.size()};
    auto pinned = pinned_texts().find(c.name);
    // The row as it would stand in pinned_texts(), ready to replace the old one when the bytes are
    // meant to change. The name goes in unescaped, so a case name must hold no quote or backslash.
    const std::string as_code = "{\"" + c.name + "\", {\"" + actual.stored_sha256 + "\", " +
                                std::to_string(actual.stored_length) + ", \"" + actual.terminal_sha256 + "\", " +
                                std::to_string(actual.terminal_length) + "}},";
    if (pinned == pinned_texts().end()) {
      ADD_FAILURE() << "not pinned: " << as_code;
      // There is no row to compare with, and reading through the end iterator would be undefined.
      // The remaining cases still run, so one run prints the rows of all cases not yet pinned.
      continue;
    }
    // Expectations, not assertions: a mismatch in one value still lets the others and the later
    // cases be checked.
    EXPECT_EQ(actual.stored_sha256, pinned->second.stored_sha256) << as_code;
    EXPECT_EQ(actual.stored_length, pinned->second.stored_length) << as_code;
    EXPECT_EQ(actual.terminal_sha256, pinned->second.terminal_sha256) << as_code;
    EXPECT_EQ(actual.terminal_length, pinned->second.terminal_length) << as_code;
    // The same bytes as reading each text again and writing it anew gives.
    const FinishedTexts again = finished_texts_by_reading_again(c);
    // Compared inside EXPECT_TRUE, so a mismatch does not print the texts themselves, which reach
    // 524483 bytes. Two missing snapshots count as equal.
    EXPECT_TRUE(texts.stored == again.stored);
    EXPECT_TRUE(texts.terminal == again.terminal);
  }
}

}  // namespace
}  // namespace tessarune::test
