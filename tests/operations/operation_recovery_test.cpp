// Restart recovery: every operation an earlier process left pending is closed with
// the state, side effect and error that say what the restart did.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "operation_test_support.h"
#include "records/json/text_writer.h"
#include "records/operation_record_view.h"

namespace tessarune::test {
namespace {

using enum OperationState;

// Fills a database through the ordinary store calls, runs restart recovery on it with a fixed
// time, and compares the returned records with what the store reads back. The tests build their
// operations with add, which moves them one transition at a time, so recovery meets them as a
// working process would have left them. by_id keys the returned list by operation, so no check
// depends on the order in which recovery reports. Finished operations and request keys serve as
// controls that must come through unchanged.
class OperationRecoveryTest : public StoreFixture {
 protected:
  // An operation of this process brought along `path` from created.
  void add(const std::string& id, const std::vector<OperationState>& path) {
    // The request id is derived from the operation id, so operations in one test never share a
    // request key: "waiting" gets "req-waiting", which the wire form below spells out.
    create(new_operation(id, "req-" + id));
    OperationState at = created;
    std::int64_t now = 2000;
    // Each move starts from the state the previous one returned. Times count up from 2000, so
    // {queued, running} enters running at 2001, the started_at expected further down. An empty
    // path leaves the operation in created.
    for (OperationState next : path) at = move(id, at, next, now++).state;
  }

  std::map<std::string, OperationRecord> by_id(const std::vector<OperationRecord>& records) {
    std::map<std::string, OperationRecord> map;
    // Records with the same id collapse into one entry, so the size of the map counts distinct
    // operations.
    for (const OperationRecord& record : records) map[record.operation_id] = record;
    return map;
  }
};

TEST_F(OperationRecoveryTest, WithNothingPendingItChangesNothing) {
  add("done", {queued, running, completed});
  const OperationRecord before = store_->get_operation("done").value().value();
  EXPECT_TRUE(store_->recover_operations_after_restart(99'000).value().empty());
  // Whole records are compared, so even an updated_at moved to 99'000 would show.
  EXPECT_EQ(store_->get_operation("done").value().value(), before);
}

TEST_F(OperationRecoveryTest, ClosesEachPendingStateWithItsOwnOutcome) {
  struct Case {
    std::string id;
    std::vector<OperationState> path;  // from created
    OperationState state;
    SideEffectState side_effect;
    std::string error_json;
  };
  const std::string interrupted_pending =
      R"({"code":"OPERATION_INTERRUPTED","message":"Desktop process restart interrupted pending operation"})";
  // The side effect depends on whether execution had begun: only the running row expects possible.
  // Waiting for approval is the one state that closes as approval_expired; the others close as
  // interrupted.
  const std::vector<Case> cases = {
      {"created", {}, interrupted, SideEffectState::none, interrupted_pending},
      {"queued", {queued}, interrupted, SideEffectState::none, interrupted_pending},
      {"approved", {queued, waiting_approval, approved}, interrupted, SideEffectState::none, interrupted_pending},
      {"waiting", {queued, waiting_approval}, approval_expired, SideEffectState::none,
       R"({"code":"APPROVAL_EXPIRED","message":"Desktop process restart expired pending authorization"})"},
      {"running", {queued, running}, interrupted, SideEffectState::possible,
       R"({"code":"OPERATION_INTERRUPTED","message":"Desktop process restart occurred during operation execution"})"},
      {"unknown-text", {}, interrupted, SideEffectState::none, interrupted_pending},
  };
  for (const Case& c : cases) add(c.id, c.path);
  // A state text that no parser knows (only a changed file can hold one) counts as created.
  exec(raw(), "PRAGMA ignore_check_constraints = ON; UPDATE operations SET state = 'paused' "
              "WHERE operation_id = 'unknown-text'; PRAGMA ignore_check_constraints = OFF;");
  // Two terminal controls, one that ran and one denied straight from created. Neither may be
  // reported, yet both own a request key.
  add("completed", {queued, running, completed});
  add("denied", {denied});
  const OperationRecord completed_before = store_->get_operation("completed").value().value();
  const OperationRecord running_before = store_->get_operation("running").value().value();

  auto recovered = store_->recover_operations_after_restart(123'456);
  ASSERT_TRUE(recovered.has_value()) << recovered.error();
  auto records = by_id(*recovered);
  ASSERT_EQ(records.size(), cases.size());
  for (const Case& c : cases) {
    ASSERT_TRUE(records.contains(c.id)) << c.id;
    const OperationRecord& record = records[c.id];
    EXPECT_EQ(record.state, c.state) << c.id;
    EXPECT_EQ(record.side_effect_state, c.side_effect) << c.id;
    EXPECT_EQ(record.error_json, c.error_json) << c.id;
    EXPECT_EQ(record.completed_at, 123'456) << c.id;
    EXPECT_EQ(record.updated_at, 123'456) << c.id;
    EXPECT_EQ(record.result_snapshot_json, std::nullopt) << c.id;
    // The reported record must equal the stored one field by field, so a caller can pass it on
    // without reading the store again.
    EXPECT_EQ(store_->get_operation(c.id).value().value(), record) << c.id;
  }
  // Closing keeps the original start time, and an operation that never ran does not gain one.
  EXPECT_EQ(records["running"].started_at, running_before.started_at);
  EXPECT_EQ(records["created"].started_at, std::nullopt);
  // Terminal operations are neither touched nor reported.
  EXPECT_EQ(store_->get_operation("completed").value().value(), completed_before);
  EXPECT_EQ(store_->get_operation("denied").value().value().state, denied);
  // The request keys stay.
  EXPECT_EQ(count("operation_request_keys"), static_cast<std::int64_t>(cases.size()) + 2);

  // A second run right after finds nothing pending.
  EXPECT_TRUE(store_->recover_operations_after_restart(200'000).value().empty());
  // The completion time is still that of the first run, not 200'000.
  EXPECT_EQ(store_->get_operation("queued").value().value().completed_at, 123'456);
}

TEST_F(OperationRecoveryTest, AClockBefore1970WritesZeroTimes) {
  add("queued", {queued});
  const auto recovered = store_->recover_operations_after_restart(0).value();
  ASSERT_EQ(recovered.size(), 1u);
  // Zero has to be stored as a real time: an empty completed_at would not compare equal to 0.
  EXPECT_EQ(recovered[0].completed_at, 0);
  EXPECT_EQ(recovered[0].updated_at, 0);
}

TEST_F(OperationRecoveryTest, ReportedRecordsCarryTheNewOutcomeInTheirWireForm) {
  add("waiting", {queued, waiting_approval});
  add("running", {queued, running});
  auto records = by_id(store_->recover_operations_after_restart(5000).value());
  // The text has no started_at because this operation never ran; absent fields are left out rather
  // than written as null.
  EXPECT_EQ(to_json_text(serialize_operation_record(build_operation_record(records["waiting"]))),
            R"({"action":"read_file","authority":"desktop","completed_at":5000,"created_at":1000,)"
            R"("durability":"persisted_authoritative","error":{"code":"APPROVAL_EXPIRED",)"
            R"("message":"Desktop process restart expired pending authorization"},"operation_id":"waiting",)"
            R"("request_id":"req-waiting","side_effect_state":"none","state":"approval_expired","updated_at":5000})");
  const JsonValue running = serialize_operation_record(build_operation_record(records["running"]));
  EXPECT_EQ(running.at("started_at"), 2001);
  EXPECT_EQ(running.at("side_effect_state"), "possible");
}

TEST_F(OperationRecoveryTest, AFailureRollsBackEverythingItChanged) {
  add("created", {});
  add("queued", {queued});
  // The raw connection takes the write lock, so recovery cannot write and has to report the store
  // as busy.
  exec(raw(), "BEGIN IMMEDIATE");
  EXPECT_EQ(store_->recover_operations_after_restart(5000).error(), "OPERATION_STORAGE_BUSY: Operation store is busy");
  exec(raw(), "ROLLBACK");
  EXPECT_EQ(store_->get_operation("created").value().value().state, created);
  EXPECT_EQ(store_->get_operation("queued").value().value().state, queued);
  // With the lock released, a later run still finds both operations pending and closes them, so
  // the failed attempt cost nothing.
  EXPECT_EQ(store_->recover_operations_after_restart(6000).value().size(), 2u);
}

}  // namespace
}  // namespace tessarune::test
