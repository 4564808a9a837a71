// A confined run through the real runner and the real bubblewrap: the program's
// own exit status, nothing of the run left whatever the program did to its reaper,
// what the sandbox shows and keeps (the home folder, the product's and gh's
// folders, other roots, other processes, abstract sockets outside), and the
// refusal when no sandbox can be made.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "execution/process_runner.h"
#include "execution/process_watch.h"
#include "execution/sandbox_paths.h"
#include "platform/owned_fd.h"
#include "execution/execution_test_support.h"
#include "support/temp_dir.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::running_processes_with;
using test::write_text;

// Shared ground for the confined runs: each test gets a fresh scratch tree with a writable root, a
// second root, and a home that holds the product's and gh's folders. A test builds a command with
// shell, runs it through completed or stdout_of, then compares what the program printed with what
// the host's files and process list show.
class SandboxedRun : public ::testing::Test {
 protected:
  // Outside /tmp, which the sandbox replaces by its own even under the device scope.
  test::BuildScratchDir scratch;
  // Members are initialised in declaration order, so scratch must stay above the paths derived
  // from it, and home above product and gh.
  const fs::path root = scratch / "root";
  const fs::path other_root = scratch / "other";
  const fs::path home = scratch / "home";
  const fs::path product = home / ".config/tessarune";
  const fs::path gh = home / ".config/gh";
  // Every process of this test's runs carries it, wherever it went.
  const std::string mark = "TESSARUNE_TEST_RUN=" + scratch.path().string();

  void SetUp() override {
    fs::create_directories(root);
    fs::create_directories(other_root);
    write_text(home / "secret.txt", "home secret\n");
    write_text(product / "config.json", "{\"worker_url\":\"x\"}\n");
    write_text(gh / "hosts.yml", "github.com:\n  oauth_token: gho_planted\n");
  }

  // Only the writable roots vary between tests. The home and the protected places stay named in
  // each confinement, so a test can make the home itself a root and still expect product and gh to
  // be closed.
  Confinement confinement(std::vector<fs::path> roots) const {
    Confinement c;
    c.writable_roots = std::move(roots);
    c.home = home;
    c.protected_places = {product, gh};
    return c;
  }

  // Leaving the confinement out means confined to root, not unconfined; a test that wants no
  // sandbox must reset the field on the returned command. The working folder is root, so relative
  // files such as "escaped" can be read from the host. The third variable spells the same text as
  // mark, which is how leftover processes are found.
  ChildCommand shell(const std::string& script, std::optional<Confinement> c = std::nullopt) const {
    const ChildEnvironment env{{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()},
                               {"TESSARUNE_TEST_RUN", scratch.path().string()}};
    return ChildCommand{"/bin/sh", {"-c", script}, root, env, -1, c ? std::move(c) : confinement({root})};
  }

  // Runs a command to its end and checks on the way that it was reaped and not cut short. It
  // returns a value, so it cannot use ASSERT macros; a failed start comes back as an output whose
  // exit holds an error, which callers must test before they dereference exit.
  CommandOutput completed(const ChildCommand& command, std::chrono::milliseconds limit = 60s) {
    Result<RunningChild> child = RunningChild::start(command);
    EXPECT_TRUE(child) << child.error();
    if (!child) return CommandOutput{{}, {}, fail("not started")};
    // Taken before collecting, because the check below asks about this process after it has ended.
    const pid_t pid = child->pid();
    CollectionOutcome outcome = child->collect(CollectLimits{limit});
    EXPECT_TRUE(test::reaped(pid));
    EXPECT_EQ(outcome.end, CollectionEnd::completed);
    if (!outcome.output) return CommandOutput{{}, {}, fail("no output")};
    return std::move(*outcome.output);
  }

  // The exit status is dropped here, so a script whose last command fails is judged by its text
  // alone.
  std::string stdout_of(const std::string& script, std::optional<Confinement> c = std::nullopt) {
    return completed(shell(script, std::move(c))).stdout_stream.bytes;
  }
};

TEST_F(SandboxedRun, TheExitStatusIsTheProgramsOwn) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  // Exactly one of code and signal is set in each case. A death by SIGTERM must come back as that
  // signal with no code, not as the shell's convention of 128 + 15 = 143.
  const Case cases[] = {
      {"true", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"exit 255", 255, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
      {"kill -SEGV $$", std::nullopt, SIGSEGV},
  };
  for (const Case& c : cases) {
    // Both streams are written before the ending under test, so even a run killed by SIGKILL must
    // deliver the output it had already produced.
    CommandOutput output = completed(shell("echo out; echo err >&2; " + c.script));
    EXPECT_EQ(output.stdout_stream.bytes, "out\n") << c.script;
    EXPECT_EQ(output.stderr_stream.bytes, "err\n") << c.script;
    ASSERT_TRUE(output.exit) << output.exit.error();
    EXPECT_EQ(output.exit->code, c.code) << c.script;
    EXPECT_EQ(output.exit->signal, c.signal) << c.script;
  }
}

TEST_F(SandboxedRun, TheProgramGetsExactlyItsEnvironmentAndFolderWithTheSandboxesTemporaryFolder) {
  // The env program is started directly, since a shell could add variables of its own to the
  // listing. A passes through unchanged, while the caller's TMPDIR is replaced by the sandbox's
  // /tmp.
  ChildCommand env{"/usr/bin/env", {}, root, {{"A", "1"}, {"TMPDIR", "/var/tmp/elsewhere"}}, -1, confinement({root})};
  EXPECT_EQ(completed(env).stdout_stream.bytes, "A=1\nTMPDIR=/tmp\n");
  EXPECT_EQ(stdout_of("pwd; ls -A /tmp/.tessarune-git"), root.string() + "\nconfig\n");
}

TEST_F(SandboxedRun, NothingOutlivesAProgramThatKillsItsReaperAndDoubleForks) {
  // The reaper is the first process of the run's PID namespace: a signal from inside
  // does not reach it, and when it ends, the kernel ends the whole namespace.
  const std::string script =
      "kill -KILL $PPID; kill -TERM 1; (setsid sh -c 'echo $$ > escaped; exec sleep 60' >/dev/null 2>&1 &)\n"
      "while [ ! -s escaped ]; do sleep 0.01; done; exit 7";
  // The loop holds back exit 7 until the detached sleeper has written its number, so a process
  // that left the session surely exists when the program ends. Its output goes to /dev/null so
  // that it does not hold the run's pipes open.
  CommandOutput output = completed(shell(script));
  ASSERT_TRUE(output.exit) << output.exit.error();
  EXPECT_EQ(output.exit->code, 7);
  // The number was written inside the run's PID namespace and means nothing on the host, so it
  // only proves that the sleeper started. The search for leftovers goes by mark instead, which a
  // process keeps through setsid and exec.
  EXPECT_GT(test::read_pid(root / "escaped"), 0);
  EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{});
}

TEST_F(SandboxedRun, TheTimeLimitAndACancelEndEveryProcessOfTheRun) {
  const std::string script =
      "(setsid sh -c 'echo $$ > escaped; exec sleep 60' >/dev/null 2>&1 &); sleep 60 & wait";
  for (const bool cancel : {false, true}) {
    // A file left by the first round would let the canceller read an old number and cancel before
    // this round's process has written its own.
    fs::remove(root / "escaped");
    Result<RunningChild> child = RunningChild::start(shell(script));
    ASSERT_TRUE(child) << child.error();
    CancellationToken token;
    // Each round leaves one cause to end the run: 1 s of time without a token, or a token with 60
    // s that should not run out first.
    CollectLimits limits{cancel ? 60s : 1s};
    if (cancel) limits.cancellation = token;
    // The thread also runs in the time limit round, where cancelling does nothing because the
    // token was not put into the limits. It borrows token by reference and must be joined before
    // the round ends.
    std::thread canceller([&] {
      test::read_pid(root / "escaped");
      token.cancel();
    });
    const CollectionOutcome outcome = child->collect(limits);
    canceller.join();
    EXPECT_EQ(outcome.end, cancel ? CollectionEnd::cancelled : CollectionEnd::elapsed);
    EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{}) << cancel;
  }
}

TEST_F(SandboxedRun, AReaperKilledFromOutsideEndsTheRunWithoutAnExitStatus) {
  Result<RunningChild> child = RunningChild::start(shell("(setsid sleep 60 &); echo $$ > started; sleep 60"));
  ASSERT_TRUE(child) << child.error();
  ASSERT_GT(test::read_pid(root / "started"), 0);
  // The reaper is bubblewrap's child, outside the run's PID namespace as this test sees it.
  const pid_t sandbox = child->pid();
  // The kernel lists a task's children here as numbers separated by spaces, and stoi takes the
  // first. The thread id equals the process id because the main thread is asked.
  const std::string children = read_text("/proc/" + std::to_string(sandbox) + "/task/" + std::to_string(sandbox) +
                                         "/children");
  ASSERT_FALSE(children.empty());
  ASSERT_EQ(::kill(std::stoi(children), SIGKILL), 0);
  const CollectionOutcome outcome = child->collect(CollectLimits{60s});
  ASSERT_EQ(outcome.end, CollectionEnd::completed);
  // Completion and exit status are separate answers: the run was collected to its end, yet the
  // status is an error, not an invented code.
  ASSERT_FALSE(outcome.output->exit);
  EXPECT_EQ(outcome.output->exit.error(), kSandboxEndedWithoutStatus);
  EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{});
}

TEST_F(SandboxedRun, WhenNoSandboxCanBeMadeNothingRuns) {
  const fs::path failing = scratch / "tools/failing-bwrap";
  // Two lines go to the error stream so that the expected reason below can show that just the
  // first is passed on.
  write_text(failing, "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\n"
                      "echo 'second line' >&2\nexit 1\n");
  fs::permissions(failing, fs::perms::owner_all);
  struct Case {
    fs::path sandbox_program;
    std::string reason;
  };
  // The two ways to fail: the program is not there, where the reason names its path, or it starts
  // and gives up, where the reason is its own first line.
  const Case cases[] = {
      {scratch / "tools/missing-bwrap",
       "bubblewrap (" + (scratch / "tools/missing-bwrap").string() + ") is not installed"},
      {failing, "bwrap: No permissions to create a new namespace"},
  };
  for (const Case& c : cases) {
    Confinement broken = confinement({root});
    broken.sandbox_program = c.sandbox_program;
    Result<RunningChild> child = RunningChild::start(shell("touch ran", broken));
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), std::string(kUnconfinableRefusal) + c.reason);
    // The script would leave this file in a folder the host can see, so its absence shows that the
    // command was not run unconfined instead.
    EXPECT_FALSE(fs::exists(root / "ran"));
  }
}

TEST_F(SandboxedRun, TheHomeFolderIsEmptyAndTheProductAndGhFoldersAbsentAndReadOnly) {
  const std::string reads =
      "for f in '" + (home / "secret.txt").string() + "' '" + (product / "config.json").string() + "' '" +
      (gh / "hosts.yml").string() + "'; do cat \"$f\" 2>/dev/null || echo \"no $f\"; done";
  // With the home outside the roots, all three reads fail, including the plain file that is in no
  // protected place.
  EXPECT_EQ(stdout_of(reads), "no " + (home / "secret.txt").string() + "\nno " + (product / "config.json").string() +
                                  "\nno " + (gh / "hosts.yml").string() + "\n");
  // The home is an empty folder of the run's own; the product's and gh's folders lie in a
  // root here (a test's home inside its only root) and are emptied and read-only.
  Confinement home_in_root = confinement({home, root});
  const std::string writes = "for d in '" + home.string() + "' '" + product.string() + "' '" + gh.string() +
                             "'; do echo x > \"$d/planted\" 2>/dev/null && echo \"wrote $d\"; ls -A \"$d\" | "
                             "grep -v planted; done; cat '" + (home / "secret.txt").string() + "'";
  // As a root, the home is the real one: it takes the write and lists its own entries. The loop's
  // other two rounds print nothing, since the write to product and gh is refused and their listing
  // is empty. The last line comes from the final cat.
  EXPECT_EQ(stdout_of(writes, home_in_root), "wrote " + home.string() + "\n.config\nsecret.txt\nhome secret\n");
  EXPECT_FALSE(fs::exists(product / "planted"));
  EXPECT_FALSE(fs::exists(gh / "planted"));
  EXPECT_EQ(read_text(product / "config.json"), "{\"worker_url\":\"x\"}\n");
  // With the home outside the roots, what the run writes there ends with it.
  fs::remove(home / "planted");
  EXPECT_EQ(stdout_of("echo x > \"$HOME/planted\" && cat \"$HOME/planted\"; ls -A \"$HOME\""), "x\nplanted\n");
  EXPECT_FALSE(fs::exists(home / "planted"));
}

TEST_F(SandboxedRun, TheTrustedProgramFoldersOfTheHomeComeReadOnlyWithWhatTheirProgramsNeed) {
  write_text(home / ".cargo/bin/cargo", "");
  write_text(home / ".rustup/toolchains/stable/bin/rustc", "");
  write_text(home / ".nvm/versions/node/v1/bin/node", "");
  write_text(home / ".nvm/versions/node/v1/lib/npm.js", "");
  // The link is relative, so it resolves inside the sandbox only if the versions folder it points
  // to is there as well.
  fs::create_symlink("versions/node/v1", home / ".nvm/current");
  write_text(home / ".bun/bin/bun", "");
  // A folder that is not passed on, as the counterexample to the others.
  write_text(home / ".local/bin/pip-installed", "");
  // Errors of ls are merged into its output, so a missing folder would change the compared text;
  // grep only drops the blank lines between listings.
  const std::string script =
      "cd \"$HOME\"; ls -A .cargo/bin .rustup/toolchains/stable/bin .nvm/current/bin .nvm/current/lib .bun/bin "
      "2>&1 | grep -v '^$'; ls .local 2>/dev/null || echo 'no .local'; touch .cargo/bin/planted 2>/dev/null || "
      "echo refused";
  EXPECT_EQ(stdout_of(script), ".bun/bin:\nbun\n.cargo/bin:\ncargo\n.nvm/current/bin:\nnode\n.nvm/current/lib:\n"
                               "npm.js\n.rustup/toolchains/stable/bin:\nrustc\nno .local\nrefused\n");
}

TEST_F(SandboxedRun, OnlyTheConfinementsRootsAreWritable) {
  // The subshell is there so that the shell's own message about a failed redirection is silenced
  // too.
  const std::string script =
      "(echo x > '" + (other_root / "written").string() + "') 2>/dev/null && echo written || echo refused";
  struct Case {
    std::vector<fs::path> roots;
    std::string answer;
    bool written;
  };
  const Case cases[] = {
      {{root}, "refused\n", false},
      {{root, other_root}, "written\n", true},
  };
  for (const Case& c : cases) {
    fs::remove(other_root / "written");
    EXPECT_EQ(stdout_of(script, confinement(c.roots)), c.answer);
    // Checked on the host as well, since a write into a temporary layer would answer "written"
    // without reaching the real folder.
    EXPECT_EQ(fs::exists(other_root / "written"), c.written);
  }
  // The system is read-only.
  EXPECT_EQ(stdout_of("touch /usr/planted 2>/dev/null || echo refused"), "refused\n");
}

TEST_F(SandboxedRun, TheDeviceScopeSeesTheHostButNotTheProtectedPlaces) {
  Confinement device = confinement({root});
  device.whole_device = true;
  const std::string script = "cat '" + (home / "secret.txt").string() + "'; ls -A '" + product.string() + "'; ls -A '" +
                             gh.string() + "'; touch '" + (product / "planted").string() + "' 2>/dev/null || echo refused";
  // Nothing stands between the secret and "refused" because both protected folders list as empty,
  // even though the rest of the home is readable in this scope.
  EXPECT_EQ(stdout_of(script, device), "home secret\nrefused\n");
  EXPECT_FALSE(fs::exists(product / "planted"));
}

TEST_F(SandboxedRun, TheKernelsSettingsAreReadOnlyInEveryScope) {
  // Files a run of root could write on the host (the kernel's settings, the machine's
  // power state): none is writable inside, whatever the scope.
  Confinement device = confinement({root});
  device.whole_device = true;
  // Each writable file would be printed before "end", so "end" alone means none was found and the
  // script did run through.
  const std::string script =
      "find /sys/kernel /sys/power /proc/sys/kernel /proc/sysrq-trigger -maxdepth 1 -type f -writable 2>/dev/null; "
      "echo end";
  EXPECT_EQ(stdout_of(script), "end\n");
  EXPECT_EQ(stdout_of(script, device), "end\n");
}

TEST_F(SandboxedRun, TheRunSeesOnlyItsOwnProcessesAndNotItsReaper) {
  // The reaper (1) and the shell, which lists them itself. The reaper's descriptors
  // and environment are closed to the run, also when it runs as root.
  EXPECT_EQ(stdout_of("cd /proc; echo [0-9]*; cat /proc/1/environ >/dev/null 2>&1 || echo closed"), "1 2\nclosed\n");
}

TEST_F(SandboxedRun, TheEmptyGitConfigurationCannotBeWritten) {
  const std::string script = std::string("export GIT_CONFIG_GLOBAL=") + std::string(kSandboxEmptyGitConfig) +
                             "; git config --global x.y z 2>/dev/null || echo refused; wc -c < \"$GIT_CONFIG_GLOBAL\"";
  // The byte count is the second witness: the file is still empty after the refused write.
  EXPECT_EQ(stdout_of(script), "refused\n0\n");
}

TEST_F(SandboxedRun, AnAbstractSocketOutsideTheRunCannotBeReached) {
  // Abstract names are shared by the whole network namespace, so the process id keeps test
  // programs running side by side apart.
  const std::string name = "tessarune-test-" + std::to_string(::getpid());
  OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The first byte of the path stays zero, which is what makes the address abstract; the name
  // starts at the second.
  name.copy(address.sun_path + 1, name.size());
  // Every byte within the length belongs to an abstract name, so trailing zeros must not be
  // counted. With process id 1234 the name has 19 bytes and the length is 2 + 1 + 19 = 22; the
  // full structure size would bind a different name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  // No accept is needed: a connection succeeds as soon as it is queued in the backlog.
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  const std::string connect =
      "/usr/bin/python3 -c \"import socket\ns = socket.socket(socket.AF_UNIX)\ntry:\n  s.connect('\\0" + name +
      "')\n  print('connected')\nexcept OSError as e:\n  print('refused')\"";
  // Outside a sandbox the same program reaches it: the refusal is the sandbox's.
  ChildCommand unconfined = shell(connect);
  unconfined.confinement.reset();
  EXPECT_EQ(completed(unconfined).stdout_stream.bytes, "connected\n");
  EXPECT_EQ(stdout_of(connect), "refused\n");
}

}  // namespace
}  // namespace tessarune
