// What a finished operation stores and reports, through the real durable road: a live
// bridge to the test Worker, the operations store on a real file, and actions that are
// judged by the real decision engine (policy allow) and answer the envelopes of the
// table of results. The stored snapshot is the bytes the snapshot functions give for
// the envelope and the recorded decision, and the "operation_terminal" the Worker
// reads is the bytes that building it from the stored record gives.

#include <gtest/gtest.h>

#include "finished_result_cases.h"
#include "operations/action_side_effects.h"
#include "operations/operations_context.h"
#include "operations/outbound/operation_replies.h"
#include "operations/request_fingerprint.h"
#include "operations/result_snapshot.h"
#include "permissions/decision_engine.h"
#include "records/json/utf8.h"
#include "support/live_device.h"

namespace tessarune::test {
namespace {

// The cases of actions the road takes whose call, allowed by its policy, records the
// table's decision (a read: routine risk), and whose texts are UTF-8 (the store reads
// a finished row back, and a text that is not fails that read).
std::vector<FinishedResultCase> road_cases() {
  std::vector<FinishedResultCase> cases;
  for (FinishedResultCase& c : finished_result_cases()) {
    if (!parse_capability(c.action) || !c.decision || action_may_have_side_effects(c.action) ||
        !is_valid_utf8(to_json_text(c.envelope)))
      continue;
    cases.push_back(std::move(c));
  }
  return cases;
}

// Judged (and so recorded) as allowed by policy, then answers the envelope of the
// case its params name.
ExecutorSeam answering(std::shared_ptr<const std::vector<FinishedResultCase>> cases) {
  ExecutorSeam seam = default_executor_seam();
  seam.run_action = [cases](const PageEventsHandle&, const OperationsContext& context, const std::string& request_id,
                            const std::string& action, const std::optional<std::string>&,
                            const std::optional<JsonValue>& params) {
    ToolPermissionQuery query;
    query.config = default_permission_config();
    query.capability = *parse_capability(action);
    query.config.set_policy(query.capability, PermissionPolicy::allow);
    query.grant_scope = GrantScope::device();
    query.request_id = request_id;
    query.requester_login = "tester";
    (void)evaluate_tool_permission(*context.approvals, query);
    return (*cases)[params->value("case", std::size_t{0})].envelope;
  };
  return seam;
}

TEST(FinishedResultRoad, TheStoredSnapshotAndTheTerminalMessageAreTheLongWaysBytes) {
  auto cases = std::make_shared<const std::vector<FinishedResultCase>>(road_cases());
  testing::LiveDevice device(answering(cases));
  ASSERT_TRUE(device.socket);
  SharedOperationCoordinator coordinator = *coordinator_handle(device.state);
  for (std::size_t i = 0; i < cases->size(); ++i) {
    const FinishedResultCase& c = (*cases)[i];
    SCOPED_TRACE(c.name);
    const std::string id = "op-" + std::to_string(i);
    const JsonValue params = {{"case", i}, {"path", "/tmp/finished-" + std::to_string(i)}};
    device.socket->send_text(to_json_text(JsonValue{{"type", "operation_dispatch"},
                                                    {"protocol_version", 1},
                                                    {"operation_id", id},
                                                    {"request_id", "req-" + id},
                                                    {"action", c.action},
                                                    {"params", params},
                                                    {"created_at", 1000},
                                                    {"request_fingerprint",
                                                     compute_request_fingerprint(1, c.action, params)}}));
    const std::optional<testing::WorkerFrame> terminal =
        device.socket->wait_for_text(R"("type":"operation_terminal","protocol_version":1,"operation_id":")" + id +
                                     R"(")", std::chrono::seconds(20));
    ASSERT_TRUE(terminal);
    Result<std::optional<OperationRecord>> stored = coordinator->store()->get_operation(id);
    ASSERT_TRUE(stored && *stored);
    const OperationRecord& record = **stored;

    Result<std::string> bounded = bounded_result_snapshot(c.action, c.envelope);
    ASSERT_TRUE(bounded);
    EXPECT_TRUE(record.result_snapshot_json == attach_snapshot_authorization(*bounded, c.decision));
    EXPECT_TRUE(terminal->data == serialize_operation_terminal_message(build_operation_terminal(record)));
  }
}

}  // namespace
}  // namespace tessarune::test
