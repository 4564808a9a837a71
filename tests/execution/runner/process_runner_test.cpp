/*
 * Runs real programs through RunningChild and checks what start, collect and the object's
 * destruction do with them: output, exit status, environment, limits, cancellation and the ending
 * of left-over processes. Most tests go through run(), which starts the command, collects it and
 * checks that no child remains to be reaped; completed() further demands that the run ended by
 * itself and hands back its output. Scripts that leave a process in the background mostly write
 * its id to a file in the scratch folder, where grandchild_ended() looks for it.
 */
#include "execution/runner/process_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "execution/process_watch.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

using namespace std::chrono_literals;
using test::ends_within;
using test::read_pid;
using test::reaped;
using test::ScratchDir;

// Long enough never to end a test whose child behaves.
constexpr auto kGenerousLimit = 30s;

class ProcessRunnerTest : public ::testing::Test {
 protected:
  ScratchDir scratch;

  // The script runs in the scratch folder, so a relative name such as "grandchild" lands where the
  // fixture reads it. PATH is given explicitly because the child gets no other variables than
  // those listed here.
  ChildCommand shell(const std::string& script, ChildEnvironment env = {{"PATH", "/usr/bin:/bin"}}) {
    return ChildCommand{"/bin/sh", {"-c", script}, scratch.path(), std::move(env)};
  }

  // Uses EXPECT and an early return, since a fatal ASSERT works only in functions returning void.
  // After a failed start the caller gets a default outcome without output.
  CollectionOutcome run(const ChildCommand& command, CollectLimits limits = CollectLimits{kGenerousLimit}) {
    Result<RunningChild> child = RunningChild::start(command);
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    last_pid = child->pid();
    CollectionOutcome outcome = child->collect(limits);
    // Checked while the child object is still alive, so it is collect that must have reaped the
    // process, not the destructor.
    EXPECT_TRUE(reaped(last_pid));
    // The run's reaper is reaped too.
    EXPECT_TRUE(test::no_child_left());
    return outcome;
  }

  CommandOutput completed(const ChildCommand& command, CollectLimits limits = CollectLimits{kGenerousLimit}) {
    CollectionOutcome outcome = run(command, std::move(limits));
    EXPECT_EQ(outcome.end, CollectionEnd::completed);
    if (!outcome.output) return CommandOutput{{}, {}, fail("no output")};
    return std::move(*outcome.output);
  }

  // The process whose id the child's script wrote to "grandchild" has ended.
  bool grandchild_ended() {
    const pid_t grandchild = read_pid(scratch / "grandchild");
    // An id of zero or below names no single process and counts as a failure. The five seconds
    // leave time for a kill to take effect.
    return grandchild > 0 && ends_within(grandchild, 5s);
  }

  pid_t last_pid = -1;
};

TEST_F(ProcessRunnerTest, CollectsBothStreamsAndTheExitStatus) {
  struct Case {
    std::string script;
    std::string out;
    std::string err;
    std::optional<int> code;
    std::optional<int> signal;
  };
  // A run ends with either a code or a signal, never both: 255 is an ordinary code, while the
  // shell that kills itself through $$ has only SIGTERM. The printf row writes three bytes, and
  // its NUL must not cut the output short.
  const Case cases[] = {
      {"echo hello; echo oops >&2", "hello\n", "oops\n", 0, std::nullopt},
      {"printf 'a\\0b'; exit 2", std::string("a\0b", 3), "", 2, std::nullopt},
      {"exit 255", "", "", 255, std::nullopt},
      {"echo before; kill -TERM $$", "before\n", "", std::nullopt, SIGTERM},
      {"cat; echo \"status $?\"", "status 0\n", "", 0, std::nullopt},  // standard input is empty
  };
  for (const Case& c : cases) {
    CommandOutput output = completed(shell(c.script));
    EXPECT_EQ(output.stdout_stream.bytes, c.out) << c.script;
    EXPECT_EQ(output.stderr_stream.bytes, c.err) << c.script;
    EXPECT_FALSE(output.stdout_stream.truncated || output.stderr_stream.truncated) << c.script;
    ASSERT_TRUE(output.exit) << output.exit.error();
    EXPECT_EQ(output.exit->code, c.code) << c.script;
    EXPECT_EQ(output.exit->signal, c.signal) << c.script;
  }
}

TEST_F(ProcessRunnerTest, TheChildGetsExactlyItsEnvironmentFolderAndArguments) {
  // Runs env directly, because a shell in between could add variables of its own to the list.
  ChildCommand env{"/usr/bin/env", {}, scratch.path(), {{"A", "1"}, {"B", "two words"}}};
  EXPECT_EQ(completed(env).stdout_stream.bytes, "A=1\nB=two words\n");
  // The first argument after the script becomes $0, hence [zero]. "a b" stays one argument, the
  // empty one survives and "*" is not expanded, as no shell parses the argument list on the way.
  ChildCommand args{"/bin/sh", {"-c", "pwd; printf '[%s]' \"$0\" \"$@\"", "zero", "a b", "", "*"}, scratch.path(), {}};
  EXPECT_EQ(completed(args).stdout_stream.bytes, scratch.path().string() + "\n[zero][a b][][*]");
}

TEST_F(ProcessRunnerTest, NoDescriptorOfThisProcessReachesTheChild) {
  // Without close-on-exec the descriptor would survive exec by itself, so it stays out of the
  // child only if the runner sees to it.
  const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(leaked, 0);
  CommandOutput output = completed(ChildCommand{"/bin/ls", {"/proc/self/fd"}, scratch.path(), {}});
  ::close(leaked);
  // ls itself holds one more descriptor for the folder it lists.
  EXPECT_EQ(output.stdout_stream.bytes, "0\n1\n2\n3\n");
}

TEST_F(ProcessRunnerTest, EverySignalIsAtItsDefaultInTheChild) {
  // Ignored here, SIGPIPE would make `yes` complain of a broken pipe instead of ending quietly.
  struct sigaction ignore {};
  struct sigaction earlier {};
  // An ignored signal, unlike a handled one, stays ignored across exec, so the child would inherit
  // this. The disposition belongs to the whole process, which is why the earlier one is put back
  // right after the run.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &earlier);
  // head leaves after three bytes, and the next write of yes then meets a closed pipe. Killed by
  // SIGPIPE, yes prints nothing to standard error.
  CommandOutput output = completed(shell("yes | head -c 3"));
  ::sigaction(SIGPIPE, &earlier, nullptr);
  EXPECT_EQ(output.stdout_stream.bytes, "y\ny");
  EXPECT_EQ(output.stderr_stream.bytes, "");
}

TEST_F(ProcessRunnerTest, EachStreamIsKeptUpToTheCap) {
  struct Case {
    std::size_t written;
    bool truncated;
  };
  // Output of exactly the cap is complete; one byte more keeps the same bytes but sets the flag.
  for (const Case& c : {Case{kOutputCapBytes, false}, Case{kOutputCapBytes + 1, true}}) {
    std::string script = "head -c " + std::to_string(c.written) + " /dev/zero";
    CommandOutput to_stdout = completed(shell(script));
    EXPECT_EQ(to_stdout.stdout_stream.bytes, std::string(kOutputCapBytes, '\0'));
    EXPECT_EQ(to_stdout.stdout_stream.truncated, c.truncated);
    CommandOutput to_stderr = completed(shell(script + " >&2"));
    EXPECT_EQ(to_stderr.stderr_stream.bytes.size(), kOutputCapBytes);
    EXPECT_EQ(to_stderr.stderr_stream.truncated, c.truncated);
    // The flag belongs to one stream: overflowing standard error leaves standard output unmarked.
    EXPECT_FALSE(to_stderr.stdout_stream.truncated);
  }
}

TEST_F(ProcessRunnerTest, AChildWritingMegabytesToBothStreamsIsDrainedAndEndsNormally) {
  // Each stream alone is far more than a pipe holds: a reader that waited for one
  // stream to end before reading the other would stall the child.
  CommandOutput output =
      completed(shell("head -c 8000000 /dev/zero >&2 & head -c 8000000 /dev/zero; wait; echo done >&2; exit 3"));
  EXPECT_TRUE(output.stdout_stream.truncated);
  EXPECT_TRUE(output.stderr_stream.truncated);
  EXPECT_EQ(output.stdout_stream.bytes.size(), kOutputCapBytes);
  EXPECT_EQ(output.stderr_stream.bytes.size(), kOutputCapBytes);
  ASSERT_TRUE(output.exit);
  // The script gets to exit 3 only after wait returns, so neither writer was left blocked on a
  // full pipe, although both wrote far beyond the cap.
  EXPECT_EQ(output.exit->code, 3);
}

TEST_F(ProcessRunnerTest, OutputIsRedactedBeforeItIsCut) {
  CollectLimits limits{kGenerousLimit};
  // Sixteen digits and "ghp_" fill the 20 bytes exactly, so cutting first would keep the start of
  // the token. Redacting first leaves the digits and "[RED".
  limits.output_cap = 20;
  limits.redaction = {{"ghp_secret1234", "[REDACTED_GITHUB_TOKEN]"}};
  // The pause splits the token over two writes, so it has to be recognised across separate reads.
  CommandOutput output =
      completed(shell("printf '0123456789012345ghp_'; sleep 0.05; printf 'secret1234 tail'"), limits);
  EXPECT_EQ(output.stdout_stream.bytes, "0123456789012345[RED");
  EXPECT_TRUE(output.stdout_stream.truncated);
  // With room for the whole marker, the second run shows that standard error is redacted too.
  limits.output_cap = kOutputCapBytes;
  output = completed(shell("echo ghp_secret1234 >&2"), limits);
  EXPECT_EQ(output.stderr_stream.bytes, "[REDACTED_GITHUB_TOKEN]\n");
}

TEST_F(ProcessRunnerTest, AChildThatClosesItsStreamsIsAwaitedUntilItExits) {
  const auto started = std::chrono::steady_clock::now();
  // The exec closes both streams about 0.3 s before the shell ends, so the end of output must not
  // be taken for the end of the program; otherwise code 4 would be lost.
  CommandOutput output = completed(shell("echo early; exec >&- 2>&-; sleep 0.3; exit 4"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(output.stdout_stream.bytes, "early\n");
  ASSERT_TRUE(output.exit);
  EXPECT_EQ(output.exit->code, 4);
}

TEST_F(ProcessRunnerTest, TheTimeLimitKillsTheWholeGroupAndReapsTheChild) {
  // The final wait keeps the shell alive beside its sleep, so the limit has two processes of one
  // group to end.
  const char* script = "sleep 60 & echo $! > grandchild; echo waiting; wait";
  const auto started = std::chrono::steady_clock::now();
  CollectionOutcome outcome = run(shell(script), CollectLimits{300ms});
  EXPECT_EQ(outcome.end, CollectionEnd::elapsed);
  // A run that timed out hands back no output at all, although "waiting" had been written.
  EXPECT_FALSE(outcome.output);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(grandchild_ended());
}

TEST_F(ProcessRunnerTest, AProgramThatExitedIsAnsweredWithItsOwnStatusWhileWhatItStartedHoldsItsOutput) {
  // What the program started keeps standard output open, in the program's group and
  // in a session of its own: the answer is the program's, not a time-out, and what
  // it started ends with the run.
  for (const char* starter : {"", "setsid "}) {
    // Without this the second round could read the first round's id, find that process long gone
    // and pass wrongly.
    std::filesystem::remove(scratch / "grandchild");
    // A background job of a non-interactive shell does not lead its group, so setsid need not
    // fork: it becomes the sleep under the same id, and $! names the right process in both rounds.
    const std::string script = std::string(starter) + "sleep 60 & echo $! > grandchild; echo out; echo err >&2; exit 3";
    const CommandOutput output = completed(shell(script), CollectLimits{60s});
    EXPECT_EQ(output.stdout_stream.bytes, "out\n") << script;
    EXPECT_EQ(output.stderr_stream.bytes, "err\n") << script;
    ASSERT_TRUE(output.exit) << output.exit.error();
    EXPECT_EQ(output.exit->code, 3) << script;
    EXPECT_TRUE(grandchild_ended()) << script;
  }
}

TEST_F(ProcessRunnerTest, WhatTheChildLeftRunningInItsGroupEndsWithTheRun) {
  // This sleep holds neither stream, so nothing in the output tells of it; its id comes back
  // through standard output instead of the file.
  CommandOutput output = completed(shell("sleep 60 >/dev/null 2>&1 & echo $!"));
  const pid_t grandchild = std::stoi(output.stdout_stream.bytes);
  EXPECT_TRUE(ends_within(grandchild, 5s));
}

TEST_F(ProcessRunnerTest, AZeroTimeLimitElapsesAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  // Zero is a real limit, not a way of asking for none.
  CollectionOutcome outcome = run(shell("sleep 60"), CollectLimits{0ms});
  EXPECT_EQ(outcome.end, CollectionEnd::elapsed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(ProcessRunnerTest, ACancelWhileTheChildRunsEndsTheWaitAndKillsTheGroup) {
  CancellationToken token;
  CollectLimits limits{kGenerousLimit};
  // The limits hold a copy of the token, yet a cancel given through the original must reach it.
  limits.cancellation = token;
  // The cancel has to come from another thread, because run() blocks this one until the child is
  // collected.
  std::thread canceller([&] {
    // Once the grandchild is there, the child is running.
    read_pid(scratch / "grandchild");
    token.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  CollectionOutcome outcome = run(shell("sleep 60 & echo $! > grandchild; wait"), limits);
  canceller.join();
  EXPECT_EQ(outcome.end, CollectionEnd::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(grandchild_ended());
}

TEST_F(ProcessRunnerTest, ACancelGivenBeforeTheWaitEndsItAtOnce) {
  CancellationToken token;
  // The child is still started; collect must notice a token that was cancelled already, not just
  // one that changes during the wait.
  token.cancel();
  CollectLimits limits{kGenerousLimit};
  limits.cancellation = token;
  EXPECT_EQ(run(shell("sleep 60"), limits).end, CollectionEnd::cancelled);
}

TEST_F(ProcessRunnerTest, AProgramThatCannotStartFailsWithTheSystemError) {
  struct Case {
    ChildCommand command;
    std::string error;
  };
  // A missing program and a missing working folder give the same error, and a folder given as
  // program is denied. The last two rows hold a NUL, kept by the explicit lengths 7 and 3; the
  // system's C strings would end there, so the command is refused rather than cut short.
  const Case cases[] = {
      {ChildCommand{scratch / "missing", {}, scratch.path(), {}}, "No such file or directory (os error 2)"},
      {ChildCommand{"/bin/sh", {}, scratch / "gone", {}}, "No such file or directory (os error 2)"},
      {ChildCommand{scratch.path(), {}, scratch.path(), {}}, "Permission denied (os error 13)"},
      {ChildCommand{"/bin/sh", {std::string("-c\0true", 7)}, scratch.path(), {}}, "Invalid argument (os error 22)"},
      {ChildCommand{"/bin/sh", {}, scratch.path(), {{"A", std::string("x\0y", 3)}}}, "Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    // The error comes from start itself, so the caller never gets a child whose program did not
    // run.
    Result<RunningChild> child = RunningChild::start(c.command);
    ASSERT_FALSE(child) << c.command.executable;
    EXPECT_EQ(child.error(), c.error) << c.command.executable;
  }
}

TEST_F(ProcessRunnerTest, AChildThatIsNeverCollectedIsKilledAndReapedWhenItGoes) {
  pid_t pid = -1;
  {
    // The inner block ends the object's life without a collect; only the id is carried out, to
    // check that destruction both killed and reaped the process.
    Result<RunningChild> child = RunningChild::start(shell("sleep 60"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_TRUE(reaped(pid));
}

}  // namespace
}  // namespace tessarune
