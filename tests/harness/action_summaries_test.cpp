// Journal summaries of the executor's actions, relative targets and command outcome codes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/events/action_summaries.h"

namespace tessarune {
namespace {

// An empty detail is treated like a missing one: no empty parentheses follow the target.
TEST(ActionSummaries, NamesTheToolTargetAndDetail) {
  EXPECT_EQ(format_action_summary("read_file", "src/a.txt", std::string("12 bytes")),
            "read_file 'src/a.txt' (12 bytes)");
  EXPECT_EQ(format_action_summary("stat_file", "a"), "stat_file 'a'");
  EXPECT_EQ(format_action_summary("stat_file", "a", std::string()), "stat_file 'a'");
}

// The root matches by whole path components, not by leading characters: "/home/u/workshop/a"
// begins with the text "/home/u/work" yet is not inside it, so it comes back unchanged. The root
// itself becomes ".", a trailing slash on either side makes no difference, and an empty root or a
// path outside the root leaves the path as it was.
TEST(ActionSummaries, RelativisesByWholeComponents) {
  struct Case {
    std::string path, root, relative;
  };
  const std::vector<Case> cases = {
      {"/home/u/work/src/a.txt", "/home/u/work", "src/a.txt"},
      {"/home/u/work", "/home/u/work", "."},
      {"/home/u/work/", "/home/u/work", "."},
      {"/home/u/work/src", "/home/u/work/", "src"},
      {"/home/u/workshop/a", "/home/u/work", "/home/u/workshop/a"},
      {"/elsewhere/a", "/home/u/work", "/elsewhere/a"},
      {"relative/a", "/home/u/work", "relative/a"},
      {"/home/u", "/home/u/work", "/home/u"},
      {"/a/b", "", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(relativize_path(c.path, c.root), c.relative) << c.path << " in " << c.root;
}

// The program is shown by its last path component, so "/usr/bin/git" becomes 'git', while "tool/"
// has nothing after its slash and stays whole. The directory is named only when it says something:
// ".", an empty text and no value all drop the "in" part. A missing exit code is worded
// differently from exit -1.
TEST(ActionSummaries, WordsCommandsThatRanOrWereBlocked) {
  EXPECT_EQ(format_command_executed_summary("/usr/bin/git", 1, 0, 42, std::string("sub")),
            "Executed 'git' (1 args) in 'sub' -> exit 0 (42ms)");
  EXPECT_EQ(format_command_executed_summary("ls", 0, -1, 7, std::string(".")),
            "Executed 'ls' (0 args) -> exit -1 (7ms)");
  EXPECT_EQ(format_command_executed_summary("ls", 2, std::nullopt, 0, std::string()),
            "Executed 'ls' (2 args) -> no exit code (0ms)");
  EXPECT_EQ(format_command_executed_summary("tool/", 0, 3, 1, std::nullopt),
            "Executed 'tool/' (0 args) -> exit 3 (1ms)");
  // The detailed reason is not copied into the summary: "DANGEROUS_PROGRAM: no" is reported under
  // the outcome code DANGEROUS_COMMAND_BLOCKED.
  EXPECT_EQ(format_command_blocked_summary("rm", 3, "DANGEROUS_PROGRAM: no", std::string("a/b")),
            "Blocked 'rm' (3 args) in 'a/b' -> reason_code = DANGEROUS_COMMAND_BLOCKED");
}

// The text before the first colon, trimmed of blanks, is tried as a code first; a bare code
// without a colon works as well. Codes that do not settle the outcome, such as POLICY or X here,
// leave it to the wording.
TEST(ActionSummaries, ClassifiesCommandFailuresByCodeThenWording) {
  struct Case {
    std::string error, outcome;
  };
  // The order of the wording checks matters: "cannot find program; denied" counts as a missing
  // binary although it also says denied. "access denied" gives USER_DENIED, but "Denied" alone
  // does not, and an empty error falls back to SECURITY_BLOCKED.
  const std::vector<Case> cases = {
      {"USER_DENIED: Execution denied by user", "USER_DENIED"},
      {"USER_DENIED", "USER_DENIED"},
      {"  APPROVAL_TIMEOUT  : late", "APPROVAL_TIMEOUT"},
      {"APPROVAL_TIMEOUT", "APPROVAL_TIMEOUT"},
      {"EXECUTABLE_NOT_FOUND: x", "BINARY_NOT_FOUND"},
      {"INLINE_EVAL_BLOCKED: -c", "ARGUMENT_VALIDATION_FAILED"},
      {"TOCTOU_CWD_BLOCKED: moved", "TOCTOU_CWD_BLOCKED"},
      {"COMMAND_NOT_FOUND: Executable binary 'x' does not exist", "BINARY_NOT_FOUND"},
      {"SECURITY_BLOCKED: path is outside Allowed Roots", "PATH_OUTSIDE_ALLOWED_ROOT"},
      {"POLICY: access denied", "USER_DENIED"},
      {"POLICY: Denied", "SECURITY_BLOCKED"},
      {"EXEC_SPAWN_FAILED: cannot find program; denied", "BINARY_NOT_FOUND"},
      {"EXEC_SPAWN_FAILED: Permission problem", "SECURITY_BLOCKED"},
      {"X: request timed out", "APPROVAL_TIMEOUT"},
      {"X: was cancelled", "APPROVAL_CANCELLED"},
      {"", "SECURITY_BLOCKED"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_command_failure(c.error), c.outcome) << c.error;
}

}  // namespace
}  // namespace tessarune
