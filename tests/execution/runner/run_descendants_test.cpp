// No process a run started outlives the run, whatever it did to get away (a
// session of its own, a parent that exited) and however the run ended: the
// program's exit, a cancel, the time limit, the application's quit, or the
// application dying without ending the run. Each run's processes carry a mark in
// their environment, so the test finds them wherever they went.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "execution/runner/process_runner.h"
#include "execution/process_watch.h"
#include "platform/runtime/application_quit.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;
using test::read_pid;
using test::running_processes_with;

// The ways a process tries to get away from its run; each writes its id to "escaped".
struct Escape {
  const char* name;
  const char* script;
};
const Escape kEscapes[] = {
    {"a session of its own", "setsid sh -c 'echo $$ > escaped; exec sleep 60' >/dev/null 2>&1 &"},
    {"a session of its own, holding the output", "setsid sh -c 'echo $$ > escaped; exec sleep 60' &"},
    {"an orphan in a session of its own", "(setsid sh -c 'echo $$ > escaped; exec sleep 60' >/dev/null 2>&1 &)"},
};

// Then the program goes on once the escaped process is there.
std::string after_escape(const Escape& escape, const std::string& then) {
  return std::string(escape.script) + "\nwhile [ ! -s escaped ]; do sleep 0.01; done\n" + then;
}

// Runs `body` in a child process of the test and answers its exit status (-1 when
// a signal ended it), so that what a run leaves behind when its owner goes can be
// looked at from outside.
int in_child_process(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test runs its programs both ways: in a sandbox (the agent's runs) and
// directly below the reaper (the application's own fixed runs).
class RunDescendants : public ::testing::TestWithParam<bool> {
 protected:
  test::ScratchDir scratch;
  // The mark every process of this test's runs carries.
  const std::string mark = "TESSARUNE_TEST_RUN=" + scratch.path().string();

  ChildCommand marked_shell(const std::string& script) const {
    const ChildEnvironment env{{"PATH", "/usr/bin:/bin"}, {"TESSARUNE_TEST_RUN", scratch.path().string()}};
    ChildCommand command{"/bin/sh", {"-c", script}, scratch.path(), env};
    if (GetParam()) command.confinement = Confinement{.writable_roots = {scratch.path()}};
    return command;
  }

  void SetUp() override { std::filesystem::remove(scratch / "escaped"); }
};

TEST_P(RunDescendants, NothingOutlivesAProgramThatExited) {
  for (const Escape& escape : kEscapes) {
    std::filesystem::remove(scratch / "escaped");
    Result<RunningChild> child = RunningChild::start(marked_shell(after_escape(escape, "exit 5")));
    ASSERT_TRUE(child) << child.error();
    CollectionOutcome outcome = child->collect(CollectLimits{60s});
    ASSERT_EQ(outcome.end, CollectionEnd::completed) << escape.name;
    ASSERT_TRUE(outcome.output->exit);
    EXPECT_EQ(outcome.output->exit->code, 5) << escape.name;
    EXPECT_GT(read_pid(scratch / "escaped"), 0) << escape.name;
    EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{}) << escape.name;
  }
}

TEST_P(RunDescendants, NothingOutlivesACancelledRun) {
  for (const Escape& escape : kEscapes) {
    std::filesystem::remove(scratch / "escaped");
    CancellationToken token;
    CollectLimits limits{60s};
    limits.cancellation = token;
    Result<RunningChild> child = RunningChild::start(marked_shell(after_escape(escape, "sleep 60")));
    ASSERT_TRUE(child) << child.error();
    std::thread canceller([&] {
      read_pid(scratch / "escaped");
      token.cancel();
    });
    CollectionOutcome outcome = child->collect(limits);
    canceller.join();
    EXPECT_EQ(outcome.end, CollectionEnd::cancelled) << escape.name;
    EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{}) << escape.name;
  }
}

TEST_P(RunDescendants, NothingOutlivesARunPastItsTimeLimit) {
  // However far the program got within the limit, nothing of it is left after.
  Result<RunningChild> child = RunningChild::start(marked_shell(after_escape(kEscapes[0], "sleep 60")));
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->collect(CollectLimits{1s}).end, CollectionEnd::elapsed);
  EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{});
}

TEST_P(RunDescendants, QuittingTheApplicationEndsEveryRunAndStartsNoMore) {
  // The quit is for the whole process: it is given in a child process of the test.
  const int status = in_child_process([&] {
    Result<RunningChild> child = RunningChild::start(marked_shell(after_escape(kEscapes[1], "sleep 60")));
    if (!child) return 10;
    CollectionOutcome outcome;
    std::thread collector([&] { outcome = child->collect(CollectLimits{60s}); });
    read_pid(scratch / "escaped");
    application_quit().cancel();
    collector.join();
    if (outcome.end != CollectionEnd::cancelled) return 11;
    if (!running_processes_with(mark).empty()) return 12;
    Result<RunningChild> later = RunningChild::start(marked_shell("sleep 60"));
    if (!later || later->collect(CollectLimits{60s}).end != CollectionEnd::cancelled) return 13;
    return running_processes_with(mark).empty() ? 0 : 14;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(test::none_left_with(mark));
}

TEST_P(RunDescendants, EveryProcessOfARunEndsWhenTheApplicationDiesWithoutEndingIt) {
  for (const Escape& escape : kEscapes) {
    std::filesystem::remove(scratch / "escaped");
    const int status = in_child_process([&] {
      Result<RunningChild> child = RunningChild::start(marked_shell(after_escape(escape, "sleep 60")));
      if (!child) return 10;
      read_pid(scratch / "escaped");
      // As a crash would: nothing of the run is ended by this process.
      ::raise(SIGKILL);
      return 11;
    });
    EXPECT_EQ(status, -1) << escape.name;
    EXPECT_GT(read_pid(scratch / "escaped"), 0) << escape.name;
    EXPECT_TRUE(test::none_left_with(mark)) << escape.name;
  }
}

INSTANTIATE_TEST_SUITE_P(SandboxedAndNot, RunDescendants, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "sandboxed" : "direct"; });

}  // namespace
}  // namespace tessarune
