// Bounded result snapshots: redaction by member name, the class rules on the
// envelope's result (cuts and the metadata projection), the 256 KiB limit, the
// attached authorization, and the side-effect classifications.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution/base64.h"
#include "execution/github/github_credentials.h"
#include "finished_result_cases.h"
#include "json_test_support.h"
#include "operations/action_side_effects.h"
#include "operations/result_snapshot.h"
#include "operations/snapshot_redaction.h"
#include "records/json/record_reader.h"
#include "records/json/text_writer.h"
#include "secrets/output_secrets.h"

namespace tessarune {
namespace {

using test::parse;

// A successful executor envelope around `result`.
constexpr auto envelope = test::result_envelope_of;

// Parses the bounded text again so that a test can look at single members. When no text comes back
// the check records the failure and value_or turns it into a JSON null, so the helper itself does
// not read an empty result.
JsonValue snapshot_of(const std::string& action, const JsonValue& value) {
  auto text = bounded_result_snapshot(action, value);
  EXPECT_TRUE(text.has_value());
  return parse(text.value_or("null"));
}

// Stands in for the whole snapshot once its text is over the limit: the envelope goes too,
// request_id included. Tests compare it as text, so the member order matters.
const std::string kMarker = R"({"result_unavailable":"bounded_snapshot_limit","snapshot_truncated":true})";

TEST(SnapshotClass, NamesAreMatchedExactly) {
  struct Case {
    std::string action;
    SnapshotClass snapshot_class;
  };
  // The last two rows show the fallback: a name in another case, or an empty one, gets the
  // metadata class, which keeps the least of a result.
  const std::vector<Case> cases = {
      {"read_file", SnapshotClass::content},       {"build_context", SnapshotClass::content},
      {"run_command", SnapshotClass::output},      {"list_directory", SnapshotClass::output},
      {"update_memory_status", SnapshotClass::output}, {"execute_retention", SnapshotClass::output},
      {"remember_memory", SnapshotClass::metadata}, {"list_tasks", SnapshotClass::metadata},
      {"READ_FILE", SnapshotClass::metadata},      {"", SnapshotClass::metadata},
  };
  for (const Case& c : cases) EXPECT_EQ(snapshot_class_for_action(c.action), c.snapshot_class) << c.action;
}

TEST(SnapshotRedaction, ReplacesSensitiveMembersAtAnyDepthKeepingKeys) {
  // The sensitive members hold an object, a string, a null, an array and a number, since the type
  // of the value must not matter. U+212A is the Kelvin sign, whose Unicode lower case is a plain
  // "k"; lowering only ASCII letters would let that name through.
  const JsonValue value = parse(
      R"({"password":{"x":1},"Nested":[{"API_KEY":"k","ok":1}],"key":"visible","Token":null,"env":[1,2],)"
      R"("list":[{"Authorization":"Bearer x","inner":{"refresh_token":5}}],"note":"token=abc",)"
      R"("tokens":"kept","To\u212Aen":"kelvin sign"})");
  // Each sensitive value is replaced whole, so nothing inside "password" or "env" is left. "note"
  // keeps "token=abc" because this step goes by the member's name and does not search its text.
  // Members are written in byte order, which puts capitals before small letters.
  EXPECT_EQ(to_json_text(redact_sensitive_fields(value)),
            "{\"Nested\":[{\"API_KEY\":\"[REDACTED]\",\"ok\":1}],\"Token\":\"[REDACTED]\",\"To\u212A"
            "en\":\"[REDACTED]\","
            R"("env":"[REDACTED]","key":"visible","list":[{"Authorization":"[REDACTED]","inner":{"refresh_token":)"
            R"("[REDACTED]"}}],"note":"token=abc","password":"[REDACTED]","tokens":"kept"})");
  for (std::string name : {"env", "TOKEN", "Passwd", "secret", "apikey", "api_key", "password", "credential",
                           "credentials", "environment", "access_token", "refresh_token", "authorization"})
    EXPECT_TRUE(is_sensitive_member_name(name)) << name;
  // Only whole names match: "tokenx" is not caught by its beginning, "api-key" is not taken for
  // "api_key", and "secrets" stays visible although "secret" is hidden.
  for (std::string name : {"key", "api-key", "secrets", "", "tokenx"}) EXPECT_FALSE(is_sensitive_member_name(name)) << name;
}

TEST(BoundedSnapshot, CutsLongFieldsOfTheResultOnCharacterBoundaries) {
  JsonValue result = JsonValue::object();
  // Nearly twice the field limit of 102400 bytes, so this one is cut, while the 1000 bytes of
  // stderr stay as they are.
  result["stdout"] = std::string(200000, 'o');
  result["stderr"] = std::string(1000, 'e');
  result["content"] = std::string(100000, 'c');  // not an output field
  JsonValue snapshot = snapshot_of("run_command", envelope(result));
  EXPECT_EQ(snapshot["result"]["stdout"].get<std::string>().size(), 102400u);
  EXPECT_EQ(snapshot["result"]["stderr"].get<std::string>().size(), 1000u);
  // The flag is set inside the result, beside the field that was cut, and not on the envelope.
  EXPECT_EQ(snapshot["result"]["truncated"], true);
  EXPECT_EQ(snapshot["ok"], true);
  EXPECT_EQ(snapshot["request_id"], "req-1");
  // The sizes add up to 102400 + 1000 + 100000 = 203400 bytes, which with the envelope is still
  // under 262144, so the snapshot is kept.
  EXPECT_EQ(snapshot["result"]["content"].get<std::string>().size(), 100000u);
  // Uncut fields may still push the text over the limit.
  result["content"] = std::string(200000, 'c');
  // Now the fields come to 102400 + 1000 + 200000 = 303400 bytes even after the cut. A field
  // outside the class's list is not shortened to make room; the marker replaces everything.
  EXPECT_EQ(bounded_result_snapshot("run_command", envelope(result)).value(), kMarker);

  result.erase("content");
  result["stdout"] = std::string(102400, 'o');  // exactly the limit: not cut
  // A result may carry its own "truncated". With nothing cut, the value must come through as
  // false, neither overwritten nor removed.
  result["truncated"] = false;
  snapshot = snapshot_of("run_command", envelope(result));
  EXPECT_EQ(snapshot["result"]["stdout"].get<std::string>().size(), 102400u);
  EXPECT_EQ(snapshot["result"]["truncated"], false);

  // A content whose byte 261120 falls inside "é" is cut before that character.
  JsonValue read = JsonValue::object();
  // The letters fill bytes 0 to 261118 and the two bytes of "é" are 261119 and 261120. A plain cut
  // to 261120 bytes would keep only the first of the two and leave invalid UTF-8, so the cut steps
  // back to 261119.
  read["content"] = std::string(261119, 'a') + "\xc3\xa9" + "tail";
  snapshot = snapshot_of("read_file", envelope(read));
  EXPECT_EQ(snapshot["result"]["content"].get<std::string>(), std::string(261119, 'a'));
  EXPECT_EQ(snapshot["result"]["truncated"], true);
  // For read_file, "stdout" is not a field to cut.
  JsonValue read_stdout = JsonValue::object();
  // Longer than the 102400 bytes an output action may keep in this field, yet below the total
  // limit, so only the choice of fields by class decides the outcome.
  read_stdout["stdout"] = std::string(150000, 'o');
  snapshot = snapshot_of("read_file", envelope(read_stdout));
  EXPECT_EQ(snapshot["result"]["stdout"].get<std::string>().size(), 150000u);
  EXPECT_FALSE(snapshot["result"].contains("truncated"));

  // A nested field is not examined.
  JsonValue nested = JsonValue::object();
  // One byte over the field limit, so a cut that went down into nested objects would show here.
  nested["inner"]["stdout"] = std::string(102401, 'o');
  snapshot = snapshot_of("run_command", envelope(nested));
  EXPECT_EQ(snapshot["result"]["inner"]["stdout"].get<std::string>().size(), 102401u);
  EXPECT_FALSE(snapshot["result"].contains("truncated"));
}

TEST(BoundedSnapshot, AThreeHundredKilobyteFileReadKeepsItsCutContent) {
  JsonValue read = JsonValue::object();
  read["path"] = "/w/big.txt";
  // 300 * 1024 is 307200 bytes, more than the whole snapshot may hold. The content survives only
  // because fields are cut before the total is measured; the other order would give the marker.
  read["content"] = std::string(300 * 1024, 'x');
  const std::string text = bounded_result_snapshot("read_file", envelope(read)).value();
  EXPECT_LE(text.size(), kSnapshotLimit);
  const JsonValue snapshot = parse(text);
  // The content limit lies below kSnapshotLimit, which leaves room for the envelope, the path and
  // the added flag.
  EXPECT_EQ(snapshot["result"]["content"].get<std::string>().size(), kSnapshotContentFieldLimit);
  EXPECT_EQ(snapshot["result"]["path"], "/w/big.txt");
  EXPECT_EQ(snapshot["result"]["truncated"], true);
}

TEST(BoundedSnapshot, MetadataActionsKeepOnlyIdentifyingMembersOfTheResult) {
  const JsonValue result = parse(
      R"({"memory_id":"mem_1","content":"long text","status":"candidate","confidence":0.5,"path":{"a":1},)"
      R"("token":"t","key":"k"})");
  // "content" and "token" are dropped outright, so not even a "[REDACTED]" shows that a token was
  // there. "action" is not in the input: it comes from the first argument. "path" is kept with its
  // object value, as the projection goes by name and not by type.
  EXPECT_EQ(bounded_result_snapshot("remember_memory", envelope(result)).value(),
            R"({"ok":true,"request_id":"req-1","result":{"action":"remember_memory","confidence":0.5,"key":"k",)"
            R"("memory_id":"mem_1","path":{"a":1},"status":"candidate"},"type":"result"})");
  // A string has no members to pick from, so "metadata_only" says that a result existed and was
  // left out.
  EXPECT_EQ(bounded_result_snapshot("remember_memory", envelope("just text")).value(),
            R"({"ok":true,"request_id":"req-1","result":{"action":"remember_memory","metadata_only":true},"type":"result"})");
  // A redacted member is projected redacted.
  EXPECT_EQ(snapshot_of("forget_memory", envelope(parse(R"({"Status":"x","status":{"secret":1}})")))["result"],
            parse(R"({"action":"forget_memory","status":{"secret":"[REDACTED]"}})"));
}

TEST(BoundedSnapshot, AFailureEnvelopeIsKeptRedacted) {
  // A failure has no "result" member, so the class rules find nothing to cut or project. Redaction
  // by name still reaches into "error_details".
  const JsonValue failure = parse(
      R"({"type":"result","request_id":"req-1","ok":false,"error":"EXEC_FAILED: boom","error_details":{"env":{"A":"1"}}})");
  EXPECT_EQ(bounded_result_snapshot("run_command", failure).value(),
            R"({"error":"EXEC_FAILED: boom","error_details":{"env":"[REDACTED]"},"ok":false,"request_id":"req-1","type":"result"})");
  // The same text as for run_command: the metadata class does not drop the error message.
  EXPECT_EQ(bounded_result_snapshot("list_tasks", failure).value(),
            R"({"error":"EXEC_FAILED: boom","error_details":{"env":"[REDACTED]"},"ok":false,"request_id":"req-1","type":"result"})");
}

TEST(BoundedSnapshot, NoFormOfATokenThisProcessKnowsIsKept) {
  const std::string token = "snapshot_known_token_77";
  // Registers the token for the process, and this test does not take it back. Other tests in the
  // same binary should not expect this token's text to survive in a snapshot.
  remember_output_secret(github_credential_forms(token));
  // Neither "content" nor "path" is a sensitive name, so here the text of the values has to be
  // searched, for the plain token and for its base64 form.
  const JsonValue result = {{"content", "x " + token + " " + encode_base64(token)}, {"path", "/w/" + token}};
  const std::string expected =
      R"({"ok":true,"request_id":"req-1","result":{"content":"x [REDACTED_GITHUB_TOKEN] )"
      R"([REDACTED_GITHUB_TOKEN_BASE64]","path":"/w/[REDACTED_GITHUB_TOKEN]"},"type":"result"})";
  EXPECT_EQ(bounded_result_snapshot("read_file", envelope(result)).value(), expected);
  // Without a decision the finished snapshot is the bounded text itself, with no "authorization"
  // member.
  EXPECT_EQ(finished_result_snapshot("read_file", envelope(result), std::nullopt).value().text, expected);
}

TEST(BoundedSnapshot, ValuesThatAreNotObjectsAreTheResultThemselves) {
  JsonValue many = JsonValue::array();
  // Each element takes four bytes with its comma, about 1.2 million in all, far over the limit.
  for (int i = 0; i < 300000; ++i) many.push_back("f");
  EXPECT_EQ(bounded_result_snapshot("list_directory", many).value(), kMarker);
  // The same array fits here because the projection replaces it before the size is checked. For
  // list_directory above it is not shortened, so the marker results.
  EXPECT_EQ(bounded_result_snapshot("list_tasks", many).value(), R"({"action":"list_tasks","metadata_only":true})");
  EXPECT_EQ(bounded_result_snapshot("list_directory", envelope(many)).value(), kMarker);
  EXPECT_EQ(bounded_result_snapshot("read_file", JsonValue("text")).value(), R"("text")");
}

TEST(BoundedSnapshot, TheLimitIsInclusive) {
  // {"ok":true,"request_id":"req-1","result":"<padding>","type":"result"} at an exact size.
  const std::size_t frame = to_json_text(envelope("")).size();
  JsonValue exact = envelope(std::string(kSnapshotLimit - frame, 'p'));
  const std::string kept = bounded_result_snapshot("get_device_info", exact).value();
  EXPECT_EQ(kept.size(), kSnapshotLimit);
  // One byte more than the limit, which fails if the comparison ever becomes "less than".
  JsonValue over = envelope(std::string(kSnapshotLimit - frame + 1, 'p'));
  EXPECT_EQ(bounded_result_snapshot("get_device_info", over).value(), kMarker);

  // Attaching a decision to the kept text pushes it over.
  const TrustDecision decision{.decision = "allowed", .source = "base_policy"};
  // The size is checked again after attaching. The kept result is lost to the marker, but the
  // decision stays. The policy, trust mode and risk shown are the defaults of the fields not set
  // above.
  EXPECT_EQ(attach_snapshot_authorization(kept, decision),
            R"({"authorization":{"base_policy":"allow","decision":"allowed","risk":"routine","source":"base_policy",)"
            R"("trust_mode":"guarded"},"result_unavailable":"bounded_snapshot_limit","snapshot_truncated":true})");
}

TEST(SnapshotAuthorization, AttachesTheDecisionOrFallsBack) {
  const TrustDecision decision{.base_policy = PermissionPolicy::ask,
                               .trust_mode = TrustMode::approve_for_me,
                               .risk = RiskClass::high_risk,
                               .decision = "allowed",
                               .source = "interactive_approval"};
  const std::string authorization =
      R"({"base_policy":"ask","decision":"allowed","risk":"high_risk","source":"interactive_approval","trust_mode":"approve_for_me"})";
  struct Case {
    std::string snapshot;
    std::string attached;
  };
  // An "authorization" already in the snapshot is replaced by the real decision. An array or a
  // string is valid JSON but cannot take a member, so the marker object carries the decision
  // instead. Text that does not parse comes back unchanged.
  const std::vector<Case> cases = {
      {R"({"ok":true,"b":1})", R"({"authorization":)" + authorization + R"(,"b":1,"ok":true})"},
      {R"({"authorization":"[REDACTED]"})", R"({"authorization":)" + authorization + "}"},
      {R"([1,2])", R"({"authorization":)" + authorization +
                       R"(,"result_unavailable":"bounded_snapshot_limit","snapshot_truncated":true})"},
      {R"("text")", R"({"authorization":)" + authorization +
                        R"(,"result_unavailable":"bounded_snapshot_limit","snapshot_truncated":true})"},
      {"not json", "not json"},
  };
  for (const Case& c : cases) EXPECT_EQ(attach_snapshot_authorization(c.snapshot, decision), c.attached) << c.snapshot;
  // The space after the colon survives, which shows that without a decision the text is not parsed
  // and written again.
  EXPECT_EQ(attach_snapshot_authorization(R"({"b": 1})", std::nullopt), R"({"b": 1})");
}

TEST(ActionSideEffects, ClassifyByExactName) {
  for (std::string action : {"read_file", "stat_file", "search_files", "list_directory", "build_context",
                             "list_memories", "search_memories", "plan_retention", "get_task_state",
                             "get_device_info", "list_workspaces", "inspect_workspace", "get_workspace_authority"})
    EXPECT_FALSE(action_may_have_side_effects(action)) << action;
  // A name outside the read-only list counts as possibly having side effects, the cautious answer
  // for an unknown action; list_tasks falls here as well.
  for (std::string action : {"write_file", "run_command", "list_tasks", "READ_FILE", ""})
    EXPECT_TRUE(action_may_have_side_effects(action)) << action;

  for (std::string action : {"create_file", "create_directory", "patch_file", "write_file", "run_command",
                             "start_task", "finish_task", "abandon_task", "create_checkpoint", "resume_workspace",
                             "remember_memory", "promote_memory", "forget_memory", "update_memory_status",
                             "execute_retention"})
    EXPECT_EQ(completed_side_effect_state(action), SideEffectState::confirmed) << action;
  // The fallback runs the other way here: a completed action is confirmed only when listed, so an
  // empty name may have side effects by the first function and yet has none by this one.
  for (std::string action : {"read_file", "pause_task", "set_retention_policy", "WRITE_FILE", ""})
    EXPECT_EQ(completed_side_effect_state(action), SideEffectState::none) << action;
}

}  // namespace
}  // namespace tessarune
