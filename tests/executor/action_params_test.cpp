/*
 * Checks how the loosely typed JSON parameters of an action become typed arguments. ActionParams
 * answers for one key at a time, and the list helpers and the read functions for each action are
 * tested on top of it. The rule that runs through these tests is that an optional value of the
 * wrong type counts as absent and does not fail the action, so the field takes its fallback. The
 * last test stands apart: it checks that an installed trust scope replaces the configured roots
 * only while its callback runs.
 */
#include "operations/executor/action_params.h"

#include <gtest/gtest.h>

#include "trust/effective_roots.h"
#include "operations/executor/command_arguments.h"
#include "operations/executor/context_arguments.h"
#include "operations/executor/list_params.h"
#include "operations/executor/memory_arguments.h"
#include "operations/executor/task_arguments.h"
#include "operations/executor/workspace_arguments.h"
#include "records/json/record_reader.h"
#include "support/temp_dir.h"
#include "trust/trust_scope.h"

namespace tessarune {
namespace {

// Returns an optional because that is what ActionParams takes; an empty one stands for an action
// sent without parameters.
std::optional<JsonValue> json(const char* text) { return parse_json_text(text).value(); }

TEST(ActionParams, NumbersFollowTheUnsignedAndSignedRules) {
  // The large numbers sit on the limits: big is 2^64 - 1, the highest unsigned value, top is 2^63
  // - 1, the highest signed one, and over is one above top.
  const std::optional<JsonValue> params =
      json(R"({"three": 3, "fraction": 3.0, "minus": -1, "big": 18446744073709551615, "over": 9223372036854775808,
              "top": 9223372036854775807, "text": "10", "null": null, "real": 2.5})");
  ActionParams p(params);
  EXPECT_EQ(p.unsigned_number("three"), 3u);
  // The way the number is written decides, not its value: 3.0 is a real number and is not taken as
  // the integer 3.
  EXPECT_EQ(p.unsigned_number("fraction"), std::nullopt);
  EXPECT_EQ(p.unsigned_number("minus"), std::nullopt);
  EXPECT_EQ(p.unsigned_number("big"), 18446744073709551615u);
  EXPECT_EQ(p.unsigned_number("text"), std::nullopt);
  EXPECT_EQ(p.unsigned_number("null"), std::nullopt);
  EXPECT_EQ(p.signed_number("minus"), -1);
  EXPECT_EQ(p.signed_number("fraction"), std::nullopt);
  EXPECT_EQ(p.signed_number("top"), 9223372036854775807);
  // A value above the signed range is absent; it must not wrap round to a negative number.
  EXPECT_EQ(p.signed_number("over"), std::nullopt);
  // The reverse direction is allowed: an integer is accepted where a real number is asked for.
  EXPECT_EQ(p.real_number("three"), 3.0);
  EXPECT_EQ(p.real_number("real"), 2.5);
  EXPECT_EQ(p.real_number("text"), std::nullopt);
  // Values built in memory carry signed integers too.
  JsonValue built = JsonValue::object();
  built["five"] = 5;
  built["minus"] = -5;
  const std::optional<JsonValue> built_params = built;
  // A signed 5 must pass as unsigned, while -5 must be absent and not turn into a huge positive
  // number.
  EXPECT_EQ(ActionParams(built_params).unsigned_number("five"), 5u);
  EXPECT_EQ(ActionParams(built_params).unsigned_number("minus"), std::nullopt);
}

TEST(ActionParams, TextsBooleansAndMissingParameters) {
  const std::optional<JsonValue> params =
      json(R"({"path": 42, "name": "x", "empty": "", "flag": "true", "on": false, "Path": "/upper"})");
  ActionParams p(params);
  EXPECT_TRUE(p.given());
  EXPECT_EQ(p.text("path"), std::nullopt) << "a number is no text";
  EXPECT_EQ(p.text("Path"), "/upper") << "keys compare exactly";
  // The two readers treat emptiness in opposite ways: this one turns a missing key into an empty
  // text, the next turns an empty text into a missing one.
  EXPECT_EQ(p.text_or_empty("missing"), "");
  EXPECT_EQ(p.non_empty_text("empty"), std::nullopt);
  EXPECT_EQ(p.boolean("flag"), std::nullopt);
  EXPECT_EQ(p.boolean("on"), false);

  // Three shapes without keys: nothing, an array and a bare text. The last two count as given, yet
  // no key is found in them, even though the array has "path" as an element.
  for (const std::optional<JsonValue>& other :
       {std::optional<JsonValue>(), json(R"(["path", "/x"])"), json("\"/x\"")}) {
    ActionParams none(other);
    EXPECT_EQ(none.given(), other.has_value());
    EXPECT_FALSE(none.has_key("path"));
    EXPECT_EQ(none.text("path"), std::nullopt);
  }
}

TEST(ActionParams, ListsAndMapsDropWhatDoesNotFit) {
  const std::optional<JsonValue> params = json(R"({
    "args": ["status", 1, null, "--short", ["x"]], "single": "status", "none": [],
    "sections": ["recent_events", "Recent_Events", 3, "recent_events", "git_drift"],
    "categories": ["gotcha", "GOTCHA", "general"],
    "env": {"A": "1", "B": 2, "C": null, "D": ""}})");
  ActionParams p(params);
  // Elements that are not texts, here 1, null and the nested array, are dropped one by one; the
  // rest keep their order.
  EXPECT_EQ(p.text_list("args"), (std::vector<std::string>{"status", "--short"}));
  EXPECT_EQ(p.text_list("single"), std::nullopt) << "a single text is no list";
  EXPECT_EQ(p.text_list("none"), std::vector<std::string>{}) << "an empty array is an empty list, not none";
  EXPECT_EQ(p.text_list("missing"), std::nullopt);
  // Five entries become three: the wrongly cased name and the number go, but the repeated section
  // stays, so duplicates are not merged at this step.
  EXPECT_EQ(list_argument(p.value("sections"), collect_section_kind_list),
            (std::vector<ContextSectionKind>{ContextSectionKind::recent_events, ContextSectionKind::recent_events,
                                             ContextSectionKind::git_drift}));
  EXPECT_EQ(list_argument(p.value("categories"), collect_memory_category_list),
            (std::vector<MemoryCategory>{MemoryCategory::gotcha, MemoryCategory::general}));
  // An empty text is a valid value and keeps its key D, while the number in B and the null in C
  // drop theirs.
  EXPECT_EQ(p.text_map("env"), (std::map<std::string, std::string>{{"A", "1"}, {"D", ""}}));
  EXPECT_EQ(p.text_map("args"), std::nullopt);
}

TEST(ActionParams, WorkspaceReferenceTakesTheFirstKeyPresent) {
  struct Case {
    const char* params;
    std::optional<std::string> reference;
  };
  // The first key present decides even when its value is unusable. With 5 or null under
  // path_or_workspace_id the answer is none, and the good "b" under workspace_id is not used, so a
  // malformed reference cannot quietly select another workspace.
  for (const Case& c : std::vector<Case>{{R"({"path_or_workspace_id": "a", "workspace_id": "b", "path": "c"})", "a"},
                                         {R"({"workspace_id": "b", "path": "c"})", "b"},
                                         {R"({"path": "c"})", "c"},
                                         {R"({"path_or_workspace_id": 5, "workspace_id": "b"})", std::nullopt},
                                         {R"({"path_or_workspace_id": null, "workspace_id": "b"})", std::nullopt},
                                         {R"({"workspace_id": ["b"], "path": "c"})", std::nullopt},
                                         {R"({})", std::nullopt}}) {
    SCOPED_TRACE(c.params);
    const std::optional<JsonValue> params = json(c.params);
    EXPECT_EQ(read_workspace_reference(ActionParams(params)), c.reference);
  }
}

TEST(ActionParams, EnumFiltersThatNameNothingAreNoFilter) {
  EXPECT_EQ(parse_event_kind_param("mutation"), EventKind::mutation);
  // Names compare with their exact case. A misspelt filter gives the same answer as a missing one,
  // so callers cannot tell the two apart from this result.
  EXPECT_EQ(parse_event_kind_param("Mutation"), std::nullopt);
  EXPECT_EQ(parse_event_kind_param(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_lifecycle_state_param("archived"), MemoryLifecycleState::archived);
  EXPECT_EQ(parse_lifecycle_state_param("ACTIVE"), std::nullopt);
}

TEST(ActionArguments, OptionalArgumentsOfAnotherTypeAreAbsent) {
  const std::optional<JsonValue> command = json(
      R"({"command": "git", "cwd": "/w", "args": ["status", 1, null, "--short"], "timeout_secs": 10.5, "env": {"A": 1}})");
  RunCommandArgs run = read_run_command_args(ActionParams(command)).value();
  EXPECT_EQ(run.args, (std::vector<std::string>{"status", "--short"}));
  // 10.5 is no unsigned integer, so the fallback of 30 seconds applies; it is not rounded to 10.
  // The negative number and the text below end the same way.
  EXPECT_EQ(run.timeout_secs, 30u);
  // The only entry has a number as its value, so the map is left empty, not absent.
  EXPECT_EQ(run.env, (std::map<std::string, std::string>{}));
  for (const char* timeout : {R"({"command": "git", "cwd": "/w", "timeout_secs": -5})",
                              R"({"command": "git", "cwd": "/w", "timeout_secs": "10"})"}) {
    const std::optional<JsonValue> params = json(timeout);
    EXPECT_EQ(read_run_command_args(ActionParams(params)).value().timeout_secs, 30u) << timeout;
  }
  const std::optional<JsonValue> zero = json(R"({"command": "git", "cwd": "/w", "timeout_secs": 0})");
  // Zero is a valid unsigned number and is kept; the fallback replaces only values that cannot be
  // read.
  EXPECT_EQ(read_run_command_args(ActionParams(zero)).value().timeout_secs, 0u);

  const std::optional<JsonValue> task = json(R"({"workspace_id": "ws", "title": "T", "objective": 5, "client": 1})");
  StartTaskArgs start = read_start_task_args(ActionParams(task)).value();
  // What "absent" becomes depends on the field: the objective turns into an empty text, the client
  // into no value.
  EXPECT_EQ(start.objective, "");
  EXPECT_EQ(start.client, std::nullopt);

  const std::optional<JsonValue> history = json(R"({"task_id": "", "limit": -1, "before_seq": 10, "kind": "read"})");
  GetTaskHistoryArgs read_history = read_get_task_history_args(ActionParams(history)).value();
  EXPECT_EQ(read_history.task_id, "") << "an empty task id counts as given";
  EXPECT_EQ(read_history.limit, std::nullopt);
  EXPECT_EQ(read_history.before_seq, 10);
  EXPECT_EQ(read_history.kind, EventKind::read);

  const std::optional<JsonValue> memory =
      json(R"({"workspace_id": "ws", "category": "gotcha", "key": " k ", "content": "c",
              "tags": [1, "a", null, "b"], "confidence": 7, "source_event_seq": 2.5})");
  RememberMemoryArgs remember = read_remember_memory_args(ActionParams(memory)).value();
  EXPECT_EQ(remember.memory.key, " k ") << "texts go on as sent";
  EXPECT_EQ(remember.memory.tags, (std::vector<std::string>{"a", "b"}));
  // The integer is widened to a real number, and no range is applied to it while reading.
  EXPECT_EQ(remember.memory.confidence, 7.0);
  EXPECT_EQ(remember.memory.source_event_seq, std::nullopt);

  const std::optional<JsonValue> recall = json(R"({"workspace_id": "ws", "memory_id": ""})");
  EXPECT_TRUE(read_recall_memory_args(ActionParams(recall))) << "an empty memory id is enough";

  const std::optional<JsonValue> context =
      json(R"({"workspace_id": "ws", "budget_tokens": 1.5, "include_sections": [], "include_disclosure": "yes"})");
  BuildContextArgs build = read_build_context_args(ActionParams(context)).value();
  EXPECT_EQ(build.budget_tokens, std::nullopt);
  // An empty list that was sent stays distinct from a list that was not sent, as the categories on
  // the next line show.
  EXPECT_EQ(build.include_sections, std::vector<ContextSectionKind>{});
  EXPECT_EQ(build.categories, std::nullopt);
  EXPECT_EQ(build.include_disclosure, std::nullopt);

  const std::optional<JsonValue> inspect = json(R"({"workspace_id": "ws", "refresh": "no"})");
  // The text "no" is not a boolean, so it is ignored and the refresh stays on.
  EXPECT_TRUE(read_inspect_workspace_args(ActionParams(inspect)).value().refresh) << "only false turns it off";
}

TEST(EffectiveRoots, AreTheTrustScopesRootsWhileOneIsInstalled) {
  test::ScratchDir scratch;
  const std::vector<std::string> configured = {"/configured/a", "/configured/b"};
  // The same call with the same configured list is made before, during and after the scope, so a
  // different answer can only come from the scope.
  EXPECT_EQ(list_effective_roots(configured), configured);
  TrustScope scope;
  scope.authority = build_authority_scope(SandboxScope::workspace, scratch.path(), {}).value();
  scope.policy = default_workspace_trust_policy("ws_1", scratch.path());
  poll_executor_in_trust_scope(scope, [&] {
    EXPECT_EQ(list_effective_roots(configured), std::vector<std::string>{scratch.path().string()});
    return 0;
  });
  // The scope must be gone once the call returns, or later work would run with the wrong roots.
  EXPECT_EQ(list_effective_roots(configured), configured);
}

}  // namespace
}  // namespace tessarune
