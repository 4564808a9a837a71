// The dispatch of action names, and the answers of the actions whose family is not
// on this device: their argument refusals, their storage check, then the
// unavailable answer.

#include <gtest/gtest.h>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "records/json/text_writer.h"

namespace tessarune {
namespace {

using test::error_of;

// Keeps two cases apart: a null pointer means the call carries no parameters, while "{}" means an
// empty object. Some actions answer them differently, as run_command does with "Missing
// parameters" for the first.
std::optional<JsonValue> params_of(const char* text) {
  if (text == nullptr) return std::nullopt;
  return parse_json_text(text).value();
}

class Dispatch : public test::ExecutorTest {};

// Case, leading or trailing blanks, a line feed and an extra letter each make a name unknown, and
// so does the empty name. There is no trimming or folding before the lookup.
TEST_F(Dispatch, NamesMatchByteForByte) {
  for (const std::string action : {"Read_File", "read_file ", " get_device_info", "", "get_device_infox",
                                   "GET_DEVICE_INFO", "shell", "list_directory\n"}) {
    SCOPED_TRACE(action);
    // A usable path is passed, so the refusal can only be about the name. The error repeats the
    // name unchanged, including its blanks or line feed.
    JsonValue envelope = call(action, parse_json_text(R"({"path": "/tmp"})").value());
    EXPECT_FALSE(envelope.at("ok").get<bool>());
    EXPECT_EQ(error_of(envelope), "Unsupported action '" + action + "'");
  }
  EXPECT_EQ(to_json_text(call("Read_File")),
            R"({"error":"Unsupported action 'Read_File'","ok":false,"request_id":"req-1","type":"result"})");
  EXPECT_TRUE(page->events().empty()) << "an unknown action emits nothing";
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
}

struct RefusalCase {
  const char* action;
  const char* params;  // nullptr: no parameters at all
  const char* error;
};

// Each row calls one action with arguments it must refuse before any decision is made.
class ArgumentRefusals : public Dispatch, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ArgumentRefusals, AnswerTheFamilysText) {
  const RefusalCase& c = GetParam();
  // Every tool asks, so a refusal that came after the decision would hang the test.
  for (Capability capability : all_capabilities()) set_policy(capability, PermissionPolicy::ask);
  JsonValue envelope = call(c.action, params_of(c.params));
  EXPECT_FALSE(envelope.at("ok").get<bool>());
  EXPECT_EQ(error_of(envelope), c.error);
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty());
  // In these rows create_directory alone also reports its refusal to the page, as a "Blocked"
  // entry with the same text. The other actions must leave the page without a single event, not
  // even a state.
  std::vector<std::string> expected_lines;
  if (std::string_view(c.action) == "create_directory")
    expected_lines.push_back(std::string("activity:error:Blocked create_directory: ") + c.error);
  EXPECT_EQ(test::trace_of(*page).lines, expected_lines);
}

// These texts are compared byte for byte, and close variants are not interchangeable: this one
// puts workspace_id in quotes, while the retention actions use the unquoted form in
// kRetentionWorkspace.
constexpr const char* kMissingWorkspace = "MISSING_ARGUMENT: 'workspace_id' is required";
constexpr const char* kMissingTask = "MISSING_ARGUMENT: 'task_id' is required";
constexpr const char* kBadEdits = "INVALID_PATCH: edits must be an array of {old_text, new_text}";
constexpr const char* kBadDirectory = "INVALID_DIRECTORY_PATH: create_directory requires a non-empty absolute path";
constexpr const char* kRetentionWorkspace = "MISSING_ARGUMENT: workspace_id is required";
// A pattern, not a finished text: `category_error` puts the offending category in place of the
// braces.
constexpr const char* kBadCategory =
    "INVALID_ARGUMENT: Invalid memory category '{}'. Valid categories are: architecture, convention, environment, "
    "decision, gotcha, task_lesson, general";
constexpr const char* kRecallNeeds =
    "INVALID_ARGUMENT: Either 'memory_id' or both valid 'category' and 'key' must be provided";

// Replaces the two characters of the first "{}" with the category, so "Gotcha" gives "Invalid
// memory category 'Gotcha'." and so on. The pattern must contain the braces: without them `find`
// returns npos and `replace` throws.
std::string category_error(std::string_view category) {
  std::string text = kBadCategory;
  return text.replace(text.find("{}"), 2, category);
}

// Named strings with static lifetime, because RefusalCase stores bare `const char*` pointers.
// Taking `c_str()` of a temporary in the table would leave the pointer dangling. A missing
// category is reported as an empty one, hence the empty argument.
const std::string kNoCategory = category_error("");
const std::string kCapitalCategory = category_error("Gotcha");

// Many rows pin the order of the checks as well as the text. remember_memory looks at the
// workspace, then the category, the key and the content, so a blank key is reported even when the
// content is empty too. A value of the wrong type counts as missing: command 7 gives
// COMMAND_REQUIRED. Blank means any white space, including the wide space U+3000. For
// set_retention_policy, a policy of 5 is reported as missing, while null and {} get as far as the
// parser and return its message.
INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentRefusals,
    ::testing::Values(
        RefusalCase{"run_command", nullptr, "Missing parameters for run_command"},
        RefusalCase{"run_command", "[]", "COMMAND_REQUIRED: Executable program name is required"},
        RefusalCase{"run_command", R"({"cwd": "/tmp"})", "COMMAND_REQUIRED: Executable program name is required"},
        RefusalCase{"run_command", R"({"command": 7, "cwd": "/tmp"})",
                    "COMMAND_REQUIRED: Executable program name is required"},
        RefusalCase{"run_command", R"({"command": "git"})", "CWD_REQUIRED: Working directory cwd is required"},
        RefusalCase{"patch_file", nullptr, "INVALID_PATCH: edits list cannot be empty"},
        RefusalCase{"patch_file", R"({"path": "/tmp/a.txt", "edits": []})",
                    "INVALID_PATCH: edits list cannot be empty"},
        RefusalCase{"patch_file", R"({"path": "/tmp/a.txt", "edits": null})",
                    "INVALID_PATCH: edits list cannot be empty"},
        RefusalCase{"patch_file", R"({"edits": "old->new"})", kBadEdits},
        RefusalCase{"patch_file", R"({"edits": [{"old_text": "a"}]})", kBadEdits},
        RefusalCase{"patch_file", R"({"edits": [["a"]]})", kBadEdits},
        RefusalCase{"patch_file", R"({"edits": [["a", "b"], 5]})", kBadEdits},
        RefusalCase{"create_directory", R"({})", kBadDirectory},
        RefusalCase{"create_directory", R"({"path": " \t "})", kBadDirectory},
        RefusalCase{"create_directory", R"({"path": "relative/dir"})", kBadDirectory},
        RefusalCase{"inspect_workspace", R"({})", "MISSING_ARGUMENT: 'path_or_workspace_id' is required"},
        RefusalCase{"inspect_workspace", R"({"path_or_workspace_id": 5, "workspace_id": "ws_1"})",
                    "MISSING_ARGUMENT: 'path_or_workspace_id' is required"},
        RefusalCase{"inspect_workspace", R"({"path_or_workspace_id": null, "workspace_id": "ws_1"})",
                    "MISSING_ARGUMENT: 'path_or_workspace_id' is required"},
        RefusalCase{"inspect_workspace", R"({"workspace_id": ""})",
                    "MISSING_ARGUMENT: 'path_or_workspace_id' is required"},
        RefusalCase{"get_workspace_authority", R"({"workspace_id": 7})", kMissingWorkspace},
        RefusalCase{"register_workspace", R"({"path": "", "name": "x"})", "MISSING_ARGUMENT: 'path' is required"},
        RefusalCase{"start_task", R"({"workspace_id": "", "title": "t"})",
                    "MISSING_ARGUMENT: 'workspace_id' and 'title' are required"},
        RefusalCase{"get_task_state", nullptr, kMissingTask},
        RefusalCase{"pause_task", R"({"task_id": ""})", kMissingTask},
        RefusalCase{"resume_task", R"({"task_id": 3})", kMissingTask},
        RefusalCase{"finish_task", R"({"outcome": "done"})", kMissingTask},
        RefusalCase{"abandon_task", R"({})", kMissingTask}, RefusalCase{"list_checkpoints", R"({})", kMissingTask},
        RefusalCase{"list_tasks", R"({})", kMissingWorkspace},
        RefusalCase{"create_checkpoint", R"({"workspace_id": "ws_1"})",
                    "MISSING_ARGUMENT: 'workspace_id' and 'task_id' are required"},
        RefusalCase{"get_checkpoint", R"({"task_id": "task_1"})",
                    "MISSING_ARGUMENT: 'task_id' and 'checkpoint_id' are required"},
        RefusalCase{"get_task_history", R"({"task_id": 5, "workspace_id": null})",
                    "SCOPE_REQUIRED: Either 'task_id' or 'workspace_id' is required for get_task_history"},
        RefusalCase{"remember_memory", R"({"category": "gotcha"})", kMissingWorkspace},
        RefusalCase{"remember_memory", R"({"workspace_id": "ws_1", "key": "k", "content": "c"})", kNoCategory.c_str()},
        RefusalCase{"remember_memory", R"({"workspace_id": "ws_1", "category": "Gotcha"})", kCapitalCategory.c_str()},
        RefusalCase{"remember_memory", R"({"workspace_id": "ws_1", "category": "gotcha", "key": "  ", "content": ""})",
                    "MISSING_ARGUMENT: 'key' is required"},
        RefusalCase{"remember_memory",
                    R"({"workspace_id": "ws_1", "category": "gotcha", "key": "k", "content": "\u3000\n"})",
                    "MISSING_ARGUMENT: 'content' is required"},
        RefusalCase{"promote_memory", R"({"workspace_id": "ws_1", "memory_id": ""})",
                    "MISSING_ARGUMENT: 'memory_id' is required"},
        RefusalCase{"forget_memory", R"({"memory_id": "mem_1"})", kMissingWorkspace},
        RefusalCase{"recall_memory", R"({"workspace_id": "ws_1", "category": "gotcha"})", kRecallNeeds},
        RefusalCase{"recall_memory", R"({"workspace_id": "ws_1", "category": "nope", "key": "k"})", kRecallNeeds},
        RefusalCase{"search_memories", R"({"query": "q"})", kMissingWorkspace},
        RefusalCase{"list_memories", R"({"workspace_id": "ws_1", "before_seq": 1, "after_seq": -2})",
                    "INVALID_ARGUMENT: Cannot specify both before_seq and after_seq"},
        RefusalCase{"build_context", R"({"include_sections": ["recent_events"]})",
                    "INVALID_ARGUMENT: 'workspace_id' is required"},
        RefusalCase{"resume_workspace", R"({"delta_limit": 0})",
                    "INVALID_ARGUMENT: delta_limit must be between 1 and 200"},
        RefusalCase{"resume_workspace", R"({"delta_limit": 500})", kMissingWorkspace},
        RefusalCase{"get_retention_policy", R"({"workspace_id": ""})", kRetentionWorkspace},
        RefusalCase{"plan_retention", R"({})", kRetentionWorkspace},
        RefusalCase{"list_retention_runs", R"({"limit": 5})", kRetentionWorkspace},
        RefusalCase{"list_retention_executions", R"({})", kRetentionWorkspace},
        RefusalCase{"set_retention_policy", R"({"workspace_id": "ws_1", "policy": 5})",
                    "MISSING_ARGUMENT: workspace_id, change_reason, and policy are required"},
        RefusalCase{"set_retention_policy", R"({"workspace_id": "ws_1", "change_reason": "tidy"})",
                    "MISSING_ARGUMENT: workspace_id, change_reason, and policy are required"},
        RefusalCase{"set_retention_policy", R"({"workspace_id": "ws_1", "change_reason": "tidy", "policy": null})",
                    "INVALID_ARGUMENT: Failed to parse policy: invalid type: null, expected struct RetentionPolicy"},
        RefusalCase{"set_retention_policy", R"({"workspace_id": "ws_1", "change_reason": "tidy", "policy": {}})",
                    "INVALID_ARGUMENT: Failed to parse policy: missing field `protect_referenced_evidence`"},
        RefusalCase{"get_retention_run", R"({"workspace_id": "ws_1"})", "MISSING_ARGUMENT: run_id is required"},
        RefusalCase{"get_retention_execution", R"({"workspace_id": "ws_1"})",
                    "MISSING_ARGUMENT: workspace_id and execution_id are required"},
        RefusalCase{"execute_retention", R"({"workspace_id": "ws_1", "plan_run_id": ""})",
                    "MISSING_ARGUMENT: workspace_id and plan_run_id are required"}));

// Arguments with which every action passes its own checks.
constexpr const char* kPassingParams = R"({
  "workspace_id": "ws_1", "path_or_workspace_id": "ws_1", "task_id": "task_1", "checkpoint_id": "chk_1",
  "title": "t", "memory_id": "mem_1", "category": "gotcha", "key": "k", "content": "c", "path": "/tmp/x",
  "command": "git", "cwd": "/tmp", "edits": [["a", "b"]], "change_reason": "tidy",
  "policy": {"protect_referenced_evidence": true, "hard_delete_enabled": false},
  "run_id": "run_1", "execution_id": "exec_1", "plan_run_id": "run_1"})";

// Calls every capability by its own name with one shared set of arguments, in a fixture whose
// harness did not open. Argument refusals are ruled out by those arguments, so the error shows how
// each family treats the missing storage.
TEST_F(Dispatch, HarnessActionsReportAHarnessThatDidNotOpen) {
  // The harness actions put this code in front of the stored reason; the retention actions return
  // the reason alone, as the last branch checks.
  const std::string prefixed = "HARNESS_STORAGE_UNAVAILABLE: no database in this test";
  // This action needs no harness and gets as far as the decision, so it must be allowed to succeed
  // here.
  set_policy(Capability::get_device_info, PermissionPolicy::allow);
  // The branches below compare enumerators, so they rely on the declaration order of Capability:
  // file tools before list_workspaces, harness actions from there up to get_retention_policy,
  // retention actions from that one on. A new enumerator placed in the wrong range would be held
  // to the wrong family's answer.
  for (Capability capability : all_capabilities()) {
    const std::string action(capability_name(capability));
    SCOPED_TRACE(action);
    // The same object serves every action because keys that an action does not use do no harm. It
    // holds a complete policy and one well-formed edit, the two arguments with a structure of
    // their own.
    const std::string error = error_of(call(action, params_of(kPassingParams)));
    // The two single capabilities are tested before the ranges, since each has an answer of its
    // own that the range checks would not pin down.
    if (capability == Capability::get_device_info) {
      // `error_of` gives this placeholder for an envelope without an error, so the comparison
      // means that the call succeeded.
      EXPECT_EQ(error, "<no error>");
    } else if (capability == Capability::run_command) {
      // No roots are configured in this test, so the working directory /tmp is refused. Getting
      // that far shows that the command family does not look at the harness first.
      EXPECT_EQ(error, "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots configured") << "judged without a harness";
    } else if (capability < Capability::list_workspaces) {
      // Checks only that the storage error is absent. The file tools may still fail for reasons of
      // their own, such as the missing roots.
      EXPECT_NE(error, prefixed) << "the file tools use no harness";
    } else if (capability < Capability::get_retention_policy) {
      EXPECT_EQ(error, prefixed);
    } else {
      EXPECT_EQ(error, "no database in this test") << "the retention actions give the stored text";
    }
  }
}

}  // namespace
}  // namespace tessarune
