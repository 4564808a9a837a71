// The page commands answer with each record's own written text, keys in the
// record's declared order, and the headless driver carries those texts unchanged:
// a BridgeState answer is the same text as the "bridge-state" payload sent with it.

#include "e2e/connected_device.h"
#include "records/trust_records.h"

namespace tessarune::testing {
namespace {

class WrittenAnswers : public ConnectedDevice {
 protected:
  // The text of the answer with that id, as written after its "ok" key.
  std::string answer_text(std::uint64_t id) {
    EXPECT_TRUE(process_->wait_for_answer(id).contains("ok"));
    const std::string prefix = R"({"id":)" + std::to_string(id) + R"(,"ok":)";
    for (const std::string& line : process_->line_texts())
      if (line.starts_with(prefix) && line.ends_with("}")) return line.substr(prefix.size(), line.size() - prefix.size() - 1);
    ADD_FAILURE() << "no answer line with id " << id;
    return {};
  }
  // A state's text without its last key, the snapshot's number.
  static std::string without_sequence(const std::string& text) {
    std::size_t at = text.rfind(R"(,"sequence":)");
    return at == std::string::npos ? text : text.substr(0, at) + "}";
  }
  // The payload texts of the "bridge-state" lines.
  std::vector<std::string> state_payload_texts() const {
    const std::string prefix = R"({"event":"bridge-state","payload":)";
    std::vector<std::string> payloads;
    for (const std::string& line : process_->line_texts())
      if (line.starts_with(prefix)) payloads.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    return payloads;
  }
};

TEST_F(WrittenAnswers, StateSignInAndTrustPolicyAnswersAreTheRecordsTexts) {
  endpoints_.set_start_reply({200, "application/json",
                              R"({"verification_uri":"https://example.invalid/device","user_code":"ABCD-1234",)"
                              R"("device_code":"dev-2","interval":5,"expires_in":900})"});
  start_connected();

  const std::string state = answer_text(process_->send("get_state"));
  EXPECT_TRUE(state.starts_with(R"({"config":{"worker_url":)")) << state;
  // An answer that comes with a "bridge-state" event carries the same text, but for
  // the number that each snapshot takes anew (the event's is taken first).
  const std::string revoked = answer_text(process_->send("revoke_all_session_grants"));
  std::vector<std::string> payloads = state_payload_texts();
  ASSERT_FALSE(payloads.empty());
  EXPECT_LT(JsonValue::parse(payloads.back())["sequence"], JsonValue::parse(revoked)["sequence"]);
  EXPECT_GT(JsonValue::parse(revoked)["sequence"], JsonValue::parse(state)["sequence"]);
  for (std::string& payload : payloads) payload = without_sequence(payload);
  EXPECT_NE(std::find(payloads.begin(), payloads.end(), without_sequence(revoked)), payloads.end()) << revoked;
  EXPECT_EQ(without_sequence(revoked), without_sequence(state));

  EXPECT_EQ(answer_text(process_->send("start_sign_in")),
            R"({"device_code":"dev-2","user_code":"ABCD-1234","verification_uri":"https://example.invalid/device",)"
            R"("expires_in":900,"interval":5})");
  const std::string polled = answer_text(process_->send("poll_sign_in", {{"deviceCode", "dev-1"}}));
  EXPECT_TRUE(polled.starts_with(R"({"status":"authorized","login":"octo")")) << polled;
  EXPECT_EQ(polled.find("tok-e2e"), std::string::npos);

  ok_of(process_->call("set_permission_policy", {{"capability", "register_workspace"}, {"policy", "allow"}}));
  std::filesystem::create_directories(work_dir() / "root" / "site");
  worker().send(command_message("req-reg", "register_workspace", JsonValue{{"path", (work_dir() / "root" / "site").string()}}));
  std::optional<WireMessage> registered = worker().wait_for_result("req-reg");
  ASSERT_TRUE(registered);
  const std::string workspace_id = registered->json["result"]["workspace_id"];

  WorkspaceTrustPolicyEntry entry;
  entry.workspace_id = workspace_id;
  entry.workspace_name = "site";
  entry.canonical_root = (work_dir() / "root" / "site").string();
  entry.mode = TrustMode::approve_for_me;
  entry.sandbox_scope = SandboxScope::allowed_roots;
  const std::string entry_text = serialize_workspace_trust_policy_entry(entry);
  EXPECT_EQ(answer_text(process_->send("set_workspace_trust_policy", {{"workspaceId", workspace_id},
                                                                      {"mode", "approve_for_me"},
                                                                      {"sandboxScope", "allowed_roots"}})),
            entry_text);
  EXPECT_EQ(answer_text(process_->send("list_workspace_trust_policies")), "[" + entry_text + "]");
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
