/*
 * Runs real commands through run_command_process and compares the whole answer: the result fields,
 * the capped and decoded output, or the error text. The fixture builds one shell request in a
 * scratch folder, and each test changes only the fields its case needs. A non-zero exit and a
 * timeout both come back as results, while a failed spawn, a cancel and a sandbox failure come
 * back as errors. The last test also watches /proc from a second thread, because the call blocks
 * until the run ends.
 */
#include "execution/runner/run_command_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <thread>

#include "execution/process_watch.h"
#include "records/json/text_writer.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;
using test::ScratchDir;

TEST(RunCommandProcess, TheTimeLimitIsClampedToOneToOneHundredTwentySeconds) {
  // Both bounds map to themselves and their outer neighbours are pulled in: 0 becomes 1, 121
  // becomes 120. UINT64_MAX shows that a huge request does not wrap round to a small limit.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1},     {1, 1},     {30, 30},         {120, 120},
                                                           {121, 120}, {500, 120}, {UINT64_MAX, 120}};
  for (auto [requested, effective] : cases) EXPECT_EQ(effective_time_limit_secs(requested), effective) << requested;
}

class RunCommandProcessTest : public ::testing::Test {
 protected:
  ScratchDir scratch;

  CommandProcessRequest shell(const std::string& script) {
    CommandProcessRequest request;
    // The name given in results and messages; the file that is run is `executable`.
    request.program = "sh";
    request.executable = "/bin/sh";
    request.args = {"-c", script};
    request.cwd = scratch.path();
    request.environment = {{"PATH", "/usr/bin:/bin"}};
    request.time_limit_secs = 30;
    return request;
  }
};

TEST_F(RunCommandProcessTest, ACompletedRunGivesItsExitCodeAndDecodedOutput) {
  // printf receives the octal escape \351, the single byte 0xE9, which is not valid UTF-8 on its
  // own.
  Result<CommandRunResult> result = run_command_process(shell("printf 'caf\\351\\n'; echo warn >&2; exit 2"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->program, "sh");
  EXPECT_EQ(result->resolved_binary, "/bin/sh");
  EXPECT_EQ(result->args, (std::vector<std::string>{"-c", "printf 'caf\\351\\n'; echo warn >&2; exit 2"}));
  EXPECT_EQ(result->cwd, scratch.path().string());
  EXPECT_EQ(result->exit_code, 2);
  EXPECT_EQ(result->stdout_text, "caf\xef\xbf\xbd\n");  // the invalid byte becomes U+FFFD
  EXPECT_EQ(result->stderr_text, "warn\n");
  EXPECT_FALSE(result->timed_out);
  EXPECT_FALSE(result->truncated);
}

TEST_F(RunCommandProcessTest, AStreamOverTheCapEndsWithItsNotice) {
  // 499,999 bytes, then a two-byte character that the cut splits, then more.
  Result<CommandRunResult> result =
      run_command_process(shell("head -c 499999 /dev/zero | tr '\\0' a; printf '\\303\\251tail'; echo fine >&2"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->truncated);
  // 499,999 letters plus the first byte of the split character make 500,000 kept bytes. That lone
  // byte decodes to the three-byte U+FFFD, so the text can be longer than the cap.
  EXPECT_EQ(result->stdout_text,
            std::string(499999, 'a') + "\xef\xbf\xbd" + "\n" + std::string(kStdoutTruncationNotice));
  EXPECT_EQ(std::string("\n").append(kStdoutTruncationNotice).size(), 57U);
  EXPECT_EQ(result->stderr_text, "fine\n");
  EXPECT_EQ(result->exit_code, 0);

  // The same for stderr alone: the one `truncated` flag covers both streams, and the empty stdout
  // gets no notice.
  result = run_command_process(shell("head -c 600000 /dev/zero >&2"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->truncated);
  EXPECT_TRUE(result->stderr_text.ends_with(std::string("\n").append(kStderrTruncationNotice)));
  EXPECT_EQ(result->stdout_text, "");
}

TEST_F(RunCommandProcessTest, ATimedOutRunIsAResultWithoutExitCodeOrOutput) {
  CommandProcessRequest request = shell("echo started; sleep 60");
  request.time_limit_secs = 1;
  Result<CommandRunResult> result = run_command_process(request);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_FALSE(result->truncated);
  EXPECT_EQ(result->exit_code, std::nullopt);
  // The script had printed "started", but a timeout drops what was collected, and stderr holds
  // only the timeout text.
  EXPECT_EQ(result->stdout_text, "");
  EXPECT_EQ(result->stderr_text, "EXEC_TIMEOUT: Process exceeded timeout limit of 1s and was killed.");
  EXPECT_GE(result->duration_ms, 1000U);
  EXPECT_NE(to_json_text(serialize_command_run_result(*result)).find(R"("exit_code":null)"), std::string::npos);
}

TEST_F(RunCommandProcessTest, FailuresAreTheirExecTexts) {
  CommandProcessRequest missing = shell("true");
  missing.program = "tool";
  // Nothing creates this file, so the spawn fails with ENOENT, error 2.
  missing.executable = scratch / "tool";
  EXPECT_EQ(run_command_process(missing).error(), "EXEC_SPAWN_FAILED: Failed to spawn process 'tool' (" +
                                                      (scratch / "tool").string() +
                                                      "): No such file or directory (os error 2)");
  CommandProcessRequest cancelled = shell("sleep 60");
  cancelled.cancellation.emplace();
  // Cancelled before the run begins, so the test does not wait out the sleep.
  cancelled.cancellation->cancel();
  EXPECT_EQ(run_command_process(cancelled).error(), "EXEC_CANCELLED: Running command was cancelled");
  // A sandbox that cannot be made: nothing runs, and the refusal is the sandbox's.
  CommandProcessRequest unconfinable = shell("touch ran");
  unconfinable.confinement = Confinement{.writable_roots = {scratch.path()}, .sandbox_program = scratch / "bwrap"};
  EXPECT_EQ(run_command_process(unconfinable).error(),
            "SECURITY_BLOCKED: Programs cannot be confined on this machine: bubblewrap (" +
                (scratch / "bwrap").string() + ") is not installed");
  EXPECT_FALSE(std::filesystem::exists(scratch / "ran"));
}

// A process's name and parent, as /proc shows them here.
std::string command_name_of(pid_t pid) {
  std::string name = test::read_text("/proc/" + std::to_string(pid) + "/comm");
  return name.substr(0, name.find('\n'));
}
pid_t parent_of(pid_t pid) {
  const std::string stat = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces or ')', so the fields are counted from the last
  // ')'. In "42 (a) b) S 7", skipping two characters leaves "S 7": the state, then the parent 7.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// A sandboxed run whose reaper is killed from outside ends without the program's exit
// status: the answer is the sandbox's own failure, not a failed wait.
TEST_F(RunCommandProcessTest, ASandboxThatEndsWithoutTheExitStatusIsAnExecFailure) {
  const std::string mark = "TESSARUNE_TEST_RUN=" + scratch.path().string();
  CommandProcessRequest request = shell("");
  // Run without a shell between, so that the parent of `sleep` is the reaper itself.
  request.program = "sleep";
  request.executable = "/bin/sleep";
  request.args = {"60"};
  request.environment["TESSARUNE_TEST_RUN"] = scratch.path().string();
  request.confinement = Confinement{.writable_roots = {scratch.path()}};
  std::thread killer([&] {
    // The program's parent is the run's reaper, its first process.
    for (int attempt = 0; attempt < 4000; ++attempt) {
      for (pid_t pid : test::running_processes_with(mark)) {
        // Other processes of the run may carry the mark too, hence the name check. The parent must
        // be above 1, since kill would take 0 or -1 as a whole group or every process.
        if (command_name_of(pid) == "sleep" && parent_of(pid) > 1) {
          ::kill(parent_of(pid), SIGKILL);
          return;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  Result<CommandRunResult> result = run_command_process(request);
  // Joined before the assertions: a failed ASSERT returns at once, and destroying a joinable
  // thread terminates the test program.
  killer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "EXEC_FAILED: The program's sandbox ended without its exit status");
  EXPECT_EQ(test::running_processes_with(mark), std::vector<pid_t>{});
}

}  // namespace
}  // namespace tessarune
