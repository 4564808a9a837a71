// The dispatch intake on its own: its answers pushed onto an outbound queue, with the
// application state of a scratch user folder and the executor seam's default, which
// knows no action.

#include "operations/dispatch_intake.h"

#include <gtest/gtest.h>

#include "operations/road_harness.h"
#include "state/app_state_operations.h"
#include "support/recording_page_events.h"

namespace tessarune::test {
namespace {

class DispatchIntake : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so tasks still running are waited
  // for while the state and events they use exist.
  ~DispatchIntake() override { EXPECT_TRUE(tasks_.wait_until_idle(20s)); }

  // The texts the intake (and any task it started) queued for one message.
  std::vector<std::string> answers(const AppState& state, const JsonValue& message) {
    // The queue's callback does nothing, because the texts are fetched with try_pop below instead
    // of being announced.
    auto [sender, receiver] = OutboundQueue::make([] {});
    handle_worker_request(events_, operations_context(state), message, sender, default_executor_seam(), tasks_, order_);
    // The task has to be done before the flush mark is taken below: the mark covers what is
    // committed at that moment, and a later commit would leave its reply out of the result.
    EXPECT_TRUE(tasks_.wait_until_idle(20s));
    // Replies leave once what they report is flushed.
    if (Result<SharedOperationCoordinator> coordinator = coordinator_handle(state)) {
      const std::shared_ptr<CommitFlusher>& flusher = (*coordinator)->store()->flusher();
      EXPECT_TRUE(wait_flushed(FlushMark{flusher, flusher->committed()}));
    }
    std::vector<std::string> texts;
    while (std::optional<std::string> text = receiver.try_pop()) texts.push_back(std::move(*text));
    // The order is kept, so a test can tell an acceptance from the terminal message that follows
    // it.
    return texts;
  }
  std::vector<std::string> answers(const JsonValue& message) { return answers(state_, message); }

  // Builds the exact text of a refusal, with keys in alphabetical order as the answers have them.
  // The parts are inserted without escaping, so they must not contain quotes or backslashes.
  static std::string refusal(std::string_view code, std::string_view message) {
    return R"({"error":{"code":")" + std::string(code) + R"(","message":")" + std::string(message) +
           R"("},"type":"error"})";
  }

  // Declared before state_, so that the scratch folders are in place when the application state is
  // created and are still there when it is destroyed.
  ScopedUserFolders folders_;
  AppState state_ = create_app_state(std::make_shared<MemoryCredentialStore>());
  std::shared_ptr<testing::RecordingPageEvents> events_ = std::make_shared<testing::RecordingPageEvents>();
  DetachedTasks tasks_;
  IntakeOrder order_;
};

TEST_F(DispatchIntake, EnvelopeChecksRunInOrder) {
  const std::string version = refusal("INVALID_OPERATION_ENVELOPE", "Unsupported protocol version; expected 1");
  const std::string operation_id = refusal("INVALID_OPERATION_ENVELOPE", "Invalid or missing operation_id");
  const std::string request_id = refusal("INVALID_OPERATION_ENVELOPE", "Invalid or missing request_id");
  const std::string fingerprint = refusal("INVALID_OPERATION_ENVELOPE", "Request fingerprint mismatch");
  // The starting point is a valid message with a matching fingerprint. The helpers below change
  // one field and leave the fingerprint alone, so a change of params shows up as a mismatch.
  const JsonValue good = dispatch_message("op-1", "req-1", "read_file", {{"path", "/tmp/a"}});
  auto with = [&](const char* key, JsonValue value) {
    JsonValue message = good;
    message[key] = std::move(value);
    return message;
  };
  auto without = [&](const char* key) {
    JsonValue message = good;
    message.erase(key);
    return message;
  };
  // The same fingerprint in capitals is refused, as the comparison is exact.
  JsonValue upper_case = good;
  std::string upper = good["request_fingerprint"].get<std::string>();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper_case["request_fingerprint"] = upper;
  // Two faults in one message show the order: the version is tested before the operation id, so
  // only the version is reported.
  JsonValue both_bad = with("protocol_version", 2);
  both_bad["operation_id"] = "";

  struct Case {
    JsonValue message;
    std::string answer;
  };
  // The version must be the integer 1; 1.0 and "1" do not count. An operation id of 129 characters
  // is one too long, and a space, a slash or a letter outside ASCII is refused.
  const std::vector<Case> cases = {
      {with("protocol_version", 2), version},
      {with("protocol_version", 0), version},
      {with("protocol_version", 1.0), version},
      {with("protocol_version", "1"), version},
      {without("protocol_version"), version},
      {both_bad, version},
      {with("operation_id", std::string(129, 'a')), operation_id},
      {with("operation_id", ""), operation_id},
      {with("operation_id", "op 1"), operation_id},
      {with("operation_id", "op/1"), operation_id},
      {with("operation_id", "op-\xc3\xa9"), operation_id},
      {without("operation_id"), operation_id},
      {with("request_id", 7), request_id},
      {upper_case, fingerprint},
      {without("request_fingerprint"), fingerprint},
      {with("params", {{"path", "/tmp/b"}}), fingerprint},
  };
  for (const Case& c : cases) EXPECT_EQ(answers(c.message), std::vector{c.answer}) << to_json_text(c.message);
  EXPECT_FALSE((*state_.operation_store)->get_operation("op-1").value().has_value()) << "nothing is stored";
}

TEST_F(DispatchIntake, ANewOperationIsAcceptedThenRunByItsTask) {
  // The longest id accepted, 128 characters; the request id shows that colons are allowed.
  const std::string long_id(128, 'a');
  JsonValue message = dispatch_message(long_id, "urn:req:1", "no_such_action");
  message.erase("params");
  // The fingerprint covers the params, so taking them out calls for a new one, computed over a
  // null value. With the old one the message would be refused as a mismatch.
  message["request_fingerprint"] = compute_request_fingerprint(1, "no_such_action", JsonValue());
  std::vector<std::string> texts = answers(message);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], R"({"type":"operation_accepted","protocol_version":1,"operation_id":")" + long_id +
                          R"(","request_id":"urn:req:1","state":"created","accepted_at":1000})");
  Result<JsonValue> terminal = parse_json_text(texts[1]);
  ASSERT_TRUE(terminal);
  EXPECT_EQ((*terminal)["type"], "operation_terminal");
  EXPECT_EQ((*terminal)["state"], "failed");
  // A failure during execution is reported with possible side effects, even though the executor
  // did not know the action.
  EXPECT_EQ((*terminal)["side_effect_state"], "possible");
  EXPECT_EQ(to_json_text((*terminal)["error"]),
            R"({"code":"EXECUTION_FAILED","message":"Unsupported action 'no_such_action'"})");
}

TEST_F(DispatchIntake, CreatedAtIsTakenOnlyAsASigned64BitInteger) {
  struct Case {
    JsonValue created_at;  // null: absent
    std::int64_t stored;
  };
  // A value of the wrong kind is stored as 0 and does not refuse the dispatch. 1e3 is a whole
  // number but a floating-point value, so it gives 0; 9223372036854775807 is the largest signed
  // value and is kept, while one more no longer fits and gives 0.
  const std::vector<Case> cases = {
      {-5, -5}, {1.5, 0}, {"123", 0}, {JsonValue(), 0}, {JsonValue(9223372036854775807LL), 9223372036854775807LL},
      {JsonValue(9223372036854775808ULL), 0}, {1e3, 0}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs ids of its own, or the later ones would be answered as known requests and
    // store nothing.
    std::string id = "op-" + std::to_string(n++);
    JsonValue message = dispatch_message(id, "req-" + id, "no_such_action");
    // The field is changed after the fingerprint was made and the dispatch still goes through,
    // since created_at is not part of the fingerprint.
    if (c.created_at.is_null()) {
      message.erase("created_at");
    } else {
      message["created_at"] = c.created_at;
    }
    answers(message);
    auto stored = (*state_.operation_store)->get_operation(id);
    ASSERT_TRUE(stored && *stored) << to_json_text(c.created_at);
    EXPECT_EQ((*stored)->created_at, c.stored) << to_json_text(c.created_at);
  }
}

TEST_F(DispatchIntake, AKnownRequestHoldsItsPlaceOnlyUntilItIsAnswered) {
  const JsonValue message = dispatch_message("op-1", "req-1", "no_such_action");
  // This first round stores the failed result, so that each repeat below is answered from the
  // store with a terminal message and without a new acceptance.
  ASSERT_EQ(answers(message).size(), 2u);  // accepted, then failed

  // One place left: each dispatch of the burst takes it only until it is answered,
  // so the next one finds it free again instead of being refused.
  DetachedTasks few(2);
  // Takes one of the two places and keeps it during the burst, leaving a single place for all six
  // dispatches.
  std::optional<DetachedTasks::Place> held(few.reserve());
  auto [sender, receiver] = OutboundQueue::make([] {});
  constexpr int kBurst = 6;
  for (int i = 0; i < kBurst; ++i)
    handle_worker_request(events_, operations_context(state_), message, sender, default_executor_seam(), few, order_);
  // The held place is given back only after this wait, otherwise the burst could use two places
  // and the test would show less.
  order_.wait_for_earlier();
  held.reset();
  EXPECT_TRUE(few.wait_until_idle(20s));
  const std::shared_ptr<CommitFlusher>& flusher = (*coordinator_handle(state_))->store()->flusher();
  EXPECT_TRUE(wait_flushed(FlushMark{flusher, flusher->committed()}));
  int terminals = 0;
  while (std::optional<std::string> text = receiver.try_pop()) {
    // A refusal for lack of a place would be an error message and fail here; the count after the
    // loop shows that no dispatch went unanswered.
    EXPECT_TRUE(text->starts_with(R"({"type":"operation_terminal")")) << *text;
    ++terminals;
  }
  EXPECT_EQ(terminals, kBurst);
}

TEST_F(DispatchIntake, WithoutOperationsStorageEveryDispatchIsRefused) {
  // The change is made to a copy, so state_ keeps its working coordinator. The broken copy has no
  // store to flush, and answers skips that wait.
  AppState broken = state_;
  broken.coordinator = fail("DB_INIT_ERROR: boom");
  EXPECT_EQ(answers(broken, dispatch_message("op-1", "req-1", "read_file")),
            std::vector{refusal("OPERATION_STORAGE_UNAVAILABLE", "Harness storage unavailable: DB_INIT_ERROR: boom")});
}

TEST_F(DispatchIntake, WithoutTheHarnessTheOperationRunsGuardedAndThePageIsTold) {
  AppState broken = state_;
  broken.harness_db = fail("DB_INIT_ERROR: boom");
  // The params name a task, but without the harness the stored operation carries neither a
  // workspace nor a task, as checked at the end.
  std::vector<std::string> texts = answers(broken, dispatch_message("op-1", "req-1", "read_file", {{"task_id", "t"}}));
  ASSERT_FALSE(texts.empty());
  EXPECT_TRUE(texts[0].starts_with(R"({"type":"operation_accepted")")) << texts[0];
  EXPECT_TRUE(events_->wait_for(
      "bridge-activity", "TRUST_POLICY_FAIL_CLOSED: TRUST_POLICY_STORAGE_UNAVAILABLE: Harness storage is "
                         "unavailable; using Guarded behavior"));
  // Read through state_, which works because both copies of the state refer to the same operation
  // store.
  auto stored = (*state_.operation_store)->get_operation("op-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->workspace_id, std::nullopt);
  EXPECT_EQ((*stored)->task_id, std::nullopt);
}

}  // namespace
}  // namespace tessarune::test
