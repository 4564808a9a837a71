/*
 * Checks how the permission map, one policy for each capability, is written in compact and
 * indented form and how it is read back. Reading starts from the defaults: keys that are missing
 * keep their default policy, and keys that name no capability are dropped, so a written map again
 * holds exactly the known capabilities. The reading cases therefore compare only the differences
 * from the defaults, which keeps each expectation short. Order follows the capability list, not
 * the input.
 */
#include "records/permission_config.h"

#include <gtest/gtest.h>

#include "record_test_helpers.h"

namespace tessarune {
namespace {

// Lists 41 capabilities in the order they are written, with their default policies. Adding or
// moving a capability changes this text and also the counts of 42 used further down.
constexpr std::string_view kDefaultPermissionsText =
    R"({"get_device_info":"allow","list_directory":"allow","search_files":"allow","stat_file":"allow",)"
    R"("read_file":"allow","create_directory":"ask","create_file":"ask","patch_file":"ask","write_file":"ask",)"
    R"("run_command":"ask","list_workspaces":"allow","inspect_workspace":"allow","get_workspace_authority":"allow",)"
    R"("register_workspace":"ask","start_task":"allow","get_task_state":"allow","pause_task":"allow",)"
    R"("resume_task":"allow","finish_task":"allow","abandon_task":"allow","get_task_history":"allow",)"
    R"("list_tasks":"allow","create_checkpoint":"allow","get_checkpoint":"allow","list_checkpoints":"allow",)"
    R"("resume_workspace":"allow","remember_memory":"ask","promote_memory":"ask","recall_memory":"allow",)"
    R"("search_memories":"allow","forget_memory":"ask","list_memories":"allow","build_context":"allow",)"
    R"("get_retention_policy":"allow","set_retention_policy":"ask","plan_retention":"allow",)"
    R"("list_retention_runs":"allow","get_retention_run":"allow","execute_retention":"ask",)"
    R"("list_retention_executions":"allow","get_retention_execution":"allow"})";

// The capabilities whose policy differs from the default, as "name=policy" items.
std::string changes_from_default(const PermissionConfig& config) {
  // Walks the capabilities in their declared order, so the result does not depend on the order of
  // keys in the input: run_command followed by read_file is still reported with read_file first.
  // An unchanged map gives an empty string, seen as "ok: " in the cases.
  std::string out;
  for (Capability capability : all_capabilities()) {
    if (config.policy(capability) == default_capability_policy(capability)) continue;
    if (!out.empty()) out += ',';
    out.append(capability_name(capability)).append("=").append(permission_policy_text(config.policy(capability)));
  }
  return out;
}

TEST(PermissionConfig, DefaultMapInBothLayouts) {
  EXPECT_EQ(serialize_permission_config(default_permission_config()), kDefaultPermissionsText);
  std::string pretty = serialize_permission_config_pretty(default_permission_config());
  EXPECT_TRUE(pretty.starts_with("{\n  \"get_device_info\": \"allow\",\n  \"list_directory\": \"allow\",\n"));
  EXPECT_TRUE(pretty.ends_with(",\n  \"get_retention_execution\": \"allow\"\n}"));
  // One line break follows the opening brace, 40 follow the commas between 41 entries, and one
  // precedes the closing brace: 42 in all, with none at the end of the text.
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 42);
}

TEST(PermissionConfig, ReadingCases) {
  std::string many_asks = "[";
  // Builds one element more than there are capabilities. Each "ask" with its comma takes six
  // characters after the bracket, so the 42nd starts at column 2 + 41 * 6 = 248, where the error
  // points.
  for (int i = 0; i < 42; ++i) many_asks += i == 0 ? "\"ask\"" : ",\"ask\"";
  many_asks += "]";
  // An array assigns policies by position and may be short, the rest keeping their defaults. A
  // policy is a string or an object with the policy as its key and null as its value. Repeating a
  // known key is an error even though unknown keys are skipped, and the column marks the end of
  // the second key, 32. A number, null or array as a policy fails at its first character, column
  // 14.
  const std::pair<std::string, std::string> cases[] = {
      {"{}", "ok: "},
      {R"({"run_command":"deny"})", "ok: run_command=deny"},
      {R"({"run_command":"deny","read_file":"ask"})", "ok: read_file=ask,run_command=deny"},
      // A key of no capability is skipped, whatever its value holds.
      {R"({"no_such_action":{"x":[1,"ask",null]},"read_file":"deny"})", "ok: read_file=deny"},
      {R"({"read_file":{"deny":null}})", "ok: read_file=deny"},
      {R"(["deny","deny"])", "ok: get_device_info=deny,list_directory=deny"},
      {"[]", "ok: "},
      {R"({"read_file":"allow","read_file":"deny"})", "error: duplicate field `read_file` at line 1 column 32"},
      {R"({"read_file":"Ask"})",
       "error: unknown variant `Ask`, expected one of `allow`, `ask`, `deny` at line 1 column 18"},
      {R"({"read_file":"ALLOW"})",
       "error: unknown variant `ALLOW`, expected one of `allow`, `ask`, `deny` at line 1 column 20"},
      {R"({"read_file":1})", "error: expected value at line 1 column 14"},
      {R"({"read_file":null})", "error: expected value at line 1 column 14"},
      {R"({"read_file":["allow"]})", "error: expected value at line 1 column 14"},
      {R"({"read_file":"deny",})", "error: trailing comma at line 1 column 21"},
      {"null", "error: invalid type: null, expected struct PermissionConfig at line 1 column 4"},
      {R"("allow")", "error: invalid type: string \"allow\", expected struct PermissionConfig at line 1 column 7"},
      {many_asks, "error: trailing characters at line 1 column 248"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(deserialize_permission_config(text), changes_from_default), expected) << text;
}

TEST(PermissionConfig, ExtraKeyIsGoneWhenWrittenAgain) {
  // An entry for an unknown capability does not make the read fail, but it is not kept either, so
  // reading and writing a map drops it for good.
  auto config = deserialize_permission_config(R"({"retired_action":"deny"})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(serialize_permission_config(*config), kDefaultPermissionsText);
}

TEST(PermissionPolicy, ReadsOneStandalonePolicy) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("ask")", "ok: ask"},
      {R"( {"deny":null} )", "ok: deny"},
      {R"("Allow")", "error: unknown variant `Allow`, expected one of `allow`, `ask`, `deny` at line 1 column 7"},
      {"true", "error: expected value at line 1 column 1"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
  };
  // The policy text is a string view, so it is copied into a string to suit the helper that builds
  // the outcome.
  auto text_of = [](PermissionPolicy policy) { return std::string(permission_policy_text(policy)); };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(test::read_outcome(deserialize_permission_policy(text), text_of), expected) << text;
}

TEST(PermissionConfig, PolicyIsAsk) {
  PermissionConfig config = default_permission_config();
  EXPECT_TRUE(policy_is_ask(config, Capability::run_command));
  EXPECT_FALSE(policy_is_ask(config, Capability::read_file));
  // Moving from ask to deny shows that the check looks for ask alone; treating everything other
  // than allow as ask would pass the two checks above but fail here.
  config.set_policy(Capability::run_command, PermissionPolicy::deny);
  EXPECT_FALSE(policy_is_ask(config, Capability::run_command));
}

}  // namespace
}  // namespace tessarune
