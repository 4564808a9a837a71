// A confined run through the real runner and the real bubblewrap: the program's
// own exit status, nothing of the run left whatever the program did to its reaper,
// what the sandbox shows and keeps (the home folder, the product's and gh's
// folders, the home's tool folders and where their links may lead, other roots,
// other processes, its own session and System V IPC, abstract sockets outside), the
// folders it holds (a root swapped for a link after its check, the roots inside a
// writable folder, a protected folder made before the run), the sizes of its own
// folders, and the refusal when no sandbox can be made.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "execution/runner/process_runner.h"
#include "execution/process_watch.h"
#include "execution/runner/sandbox_folders.h"
#include "execution/runner/sandbox_paths.h"
#include "platform/canonical_path.h"
#include "platform/checked_folder.h"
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

class SandboxedRun : public ::testing::Test {
 protected:
  // Outside /tmp, which the sandbox replaces by its own even under the device scope.
  test::BuildScratchDir scratch;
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

  Confinement confinement(std::vector<fs::path> roots) const {
    Confinement c;
    c.writable_roots = std::move(roots);
    c.home = home;
    c.protected_places = {product, gh};
    return c;
  }

  ChildCommand shell(const std::string& script, std::optional<Confinement> c = std::nullopt) const {
    const ChildEnvironment env{{"PATH", "/usr/bin:/bin"}, {"HOME", home.string()},
                               {"TESSARUNE_TEST_RUN", scratch.path().string()}};
    return ChildCommand{"/bin/sh", {"-c", script}, root, env, -1, c ? std::move(c) : confinement({root})};
  }

  CommandOutput completed(const ChildCommand& command, std::chrono::milliseconds limit = 60s) {
    Result<RunningChild> child = RunningChild::start(command);
    EXPECT_TRUE(child) << child.error();
    if (!child) return CommandOutput{{}, {}, fail("not started")};
    const pid_t pid = child->pid();
    CollectionOutcome outcome = child->collect(CollectLimits{limit});
    EXPECT_TRUE(test::reaped(pid));
    EXPECT_EQ(outcome.end, CollectionEnd::completed);
    if (!outcome.output) return CommandOutput{{}, {}, fail("no output")};
    return std::move(*outcome.output);
  }

  std::string stdout_of(const std::string& script, std::optional<Confinement> c = std::nullopt) {
    return completed(shell(script, std::move(c))).stdout_stream.bytes;
  }
};

// Swaps the two names (a folder and a link, say) in one step.
void exchange(const fs::path& a, const fs::path& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a;
}

std::string os_error(int number) { return os_error_text(std::error_code(number, std::system_category())); }

TEST_F(SandboxedRun, TheExitStatusIsTheProgramsOwn) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::optional<int> signal;
  };
  const Case cases[] = {
      {"true", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"exit 255", 255, std::nullopt},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
      {"kill -SEGV $$", std::nullopt, SIGSEGV},
  };
  for (const Case& c : cases) {
    CommandOutput output = completed(shell("echo out; echo err >&2; " + c.script));
    EXPECT_EQ(output.stdout_stream.bytes, "out\n") << c.script;
    EXPECT_EQ(output.stderr_stream.bytes, "err\n") << c.script;
    ASSERT_TRUE(output.exit) << output.exit.error();
    EXPECT_EQ(output.exit->code, c.code) << c.script;
    EXPECT_EQ(output.exit->signal, c.signal) << c.script;
  }
}

TEST_F(SandboxedRun, TheProgramGetsExactlyItsEnvironmentAndFolderWithTheSandboxesTemporaryFolder) {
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
  CommandOutput output = completed(shell(script));
  ASSERT_TRUE(output.exit) << output.exit.error();
  EXPECT_EQ(output.exit->code, 7);
  EXPECT_GT(test::read_pid(root / "escaped"), 0);
  EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{});
}

TEST_F(SandboxedRun, TheTimeLimitAndACancelEndEveryProcessOfTheRun) {
  const std::string script =
      "(setsid sh -c 'echo $$ > escaped; exec sleep 60' >/dev/null 2>&1 &); sleep 60 & wait";
  for (const bool cancel : {false, true}) {
    fs::remove(root / "escaped");
    Result<RunningChild> child = RunningChild::start(shell(script));
    ASSERT_TRUE(child) << child.error();
    CancellationToken token;
    CollectLimits limits{cancel ? 60s : 1s};
    if (cancel) limits.cancellation = token;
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
  const std::string children = read_text("/proc/" + std::to_string(sandbox) + "/task/" + std::to_string(sandbox) +
                                         "/children");
  ASSERT_FALSE(children.empty());
  ASSERT_EQ(::kill(std::stoi(children), SIGKILL), 0);
  const CollectionOutcome outcome = child->collect(CollectLimits{60s});
  ASSERT_EQ(outcome.end, CollectionEnd::completed);
  ASSERT_FALSE(outcome.output->exit);
  EXPECT_EQ(outcome.output->exit.error(), kSandboxEndedWithoutStatus);
  EXPECT_EQ(running_processes_with(mark), std::vector<pid_t>{});
}

TEST_F(SandboxedRun, WhenNoSandboxCanBeMadeNothingRuns) {
  const fs::path failing = scratch / "tools/failing-bwrap";
  write_text(failing, "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\n"
                      "echo 'second line' >&2\nexit 1\n");
  fs::permissions(failing, fs::perms::owner_all);
  struct Case {
    fs::path sandbox_program;
    std::string reason;
  };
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
    EXPECT_FALSE(fs::exists(root / "ran"));
  }
}

TEST_F(SandboxedRun, ARootSwappedForALinkAfterItsCheckIsNeverWhatTheSandboxBinds) {
  // A root is exchanged with a link to a folder outside the roots as the sandbox opens
  // one of its folders: once the root is held, the checked root is bound (under its
  // new name outside); before, the run is refused, with the working folder's text
  // when the root holds it.
  const fs::path outside = scratch / "outside";
  const fs::path link = scratch / "link";
  fs::create_directories(outside);
  struct Case {
    fs::path swapped;
    fs::path when_opening;
    std::string refusal;
  };
  const Case cases[] = {
      {root, other_root, ""},
      {root, root,
       "PATH_OUTSIDE_ALLOWED_ROOT: Working directory '" + root.string() + "' does not exist or cannot be resolved"},
      {other_root, other_root,
       "SCOPE_CONFIG_INVALID: Directory '" + other_root.string() + "' cannot be resolved: " + os_error(ELOOP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    fs::create_symlink(outside, link);
    bool swapped = false;
    {
      ScopedCheckedFolderHook hook([&](const fs::path& opened) {
        if (swapped || opened != c.when_opening) return;
        swapped = true;
        exchange(c.swapped, link);
      });
      const std::string script = "touch marker '" + (other_root / "marker").string() + "'";
      if (c.refusal.empty()) {
        CommandOutput output = completed(shell(script, confinement({root, other_root})));
        EXPECT_EQ(output.stderr_stream.bytes, "");
      } else {
        Result<RunningChild> child = RunningChild::start(shell(script, confinement({root, other_root})));
        ASSERT_FALSE(child);
        EXPECT_EQ(child.error(), c.refusal);
      }
    }
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(fs::is_empty(outside));
    exchange(link, c.swapped);
    fs::remove(link);
    EXPECT_EQ(fs::exists(root / "marker"), c.refusal.empty());
    EXPECT_EQ(fs::exists(other_root / "marker"), c.refusal.empty());
    fs::remove(root / "marker");
    fs::remove(other_root / "marker");
  }
}

TEST_F(SandboxedRun, AScriptNothingShowsIsTheFileThatWasChecked) {
  // The script lies outside the roots; after its check it is moved aside and another
  // file takes its name.
  const fs::path tools = scratch / "tools";
  write_text(tools / "tool", "#!/bin/sh\necho checked\n");
  write_text(tools / "other", "#!/bin/sh\necho swapped\n");
  for (const char* name : {"tool", "other"}) fs::permissions(tools / name, fs::perms::owner_all);
  const OwnedFd checked(::open((tools / "tool").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(checked.valid());
  fs::rename(tools / "tool", tools / "checked");
  fs::rename(tools / "other", tools / "tool");
  ChildCommand command{tools / "tool", {}, root, {{"PATH", "/usr/bin:/bin"}}, -1, confinement({root}), checked.get()};
  EXPECT_EQ(completed(command).stdout_stream.bytes, "checked\n");
}

TEST_F(SandboxedRun, ARootReplacedAfterItsCheckRefusesTheRun) {
  Confinement judged = confinement({root});
  judged.judged[root] = *folder_identity_at(root);
  fs::rename(root, scratch / "root-before");
  fs::create_directories(root);
  Result<RunningChild> child = RunningChild::start(shell("touch ran", judged));
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(),
            "PATH_OUTSIDE_ALLOWED_ROOT: Working directory '" + root.string() + "' does not exist or cannot be resolved");
  EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST_F(SandboxedRun, TheRootsInsideAWritableFolderCannotBeRenamed) {
  // Workspaces registered inside the root: neither they nor a folder above one can be
  // renamed (a mount point cannot be), so that no other run's root is swapped; any
  // other folder can.
  for (const char* folder : {"ws", "a/b", "plain"}) fs::create_directories(root / folder);
  const std::string script =
      "for d in ws a a/b plain; do mv \"$d\" \"$d.moved\" 2>/dev/null && echo \"moved $d\" && mv \"$d.moved\" \"$d\"; "
      "done";
  for (const bool whole_device : {false, true}) {
    Confinement fixed = confinement({root});
    fixed.whole_device = whole_device;
    fixed.fixed_roots = {root, root / "ws", root / "a/b"};
    EXPECT_EQ(stdout_of(script, fixed), "moved plain\n") << whole_device;
  }
}

TEST_F(SandboxedRun, AMissingProtectedFolderThatARunCouldMakeIsMadeEmptyAndPrivateFirst) {
  const std::string plant = "mkdir -p '" + gh.string() + "' 2>/dev/null; echo planted > '" + (gh / "hosts.yml").string() +
                            "' 2>/dev/null && echo planted || echo refused";
  for (const bool whole_device : {false, true}) {
    SCOPED_TRACE(whole_device);
    fs::remove_all(gh);
    Confinement home_in_root = confinement({home, root});
    home_in_root.whole_device = whole_device;
    EXPECT_EQ(stdout_of(plant, home_in_root), "refused\n");
    EXPECT_TRUE(fs::is_directory(gh));
    EXPECT_TRUE(fs::is_empty(gh));
    EXPECT_EQ(fs::status(gh).permissions(), fs::perms::owner_all);
  }
  // The product's data folder is made only under this start's claim on it.
  fs::remove_all(product);
  Confinement unclaimed = confinement({home, root});
  unclaimed.unmade_place = product;
  Result<RunningChild> refused = RunningChild::start(shell("touch ran", unclaimed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::string(kUnconfinableRefusal) + "the protected folder '" + product.string() +
                                 "' does not exist, and this start holds no claim on it");
  EXPECT_FALSE(fs::exists(product));
  // A place that cannot be made (a file where its folder's parent would be).
  fs::remove_all(home / ".config");
  write_text(home / ".config", "");
  Result<RunningChild> unmakeable = RunningChild::start(shell("touch ran", confinement({home, root})));
  ASSERT_FALSE(unmakeable);
  EXPECT_EQ(unmakeable.error(), std::string(kUnconfinableRefusal) + "the protected folder '" + product.string() +
                                    "' cannot be made: " + os_error(ENOTDIR));
  EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST_F(SandboxedRun, TheRunsOwnMemoryFoldersHaveTheirSizesAndNoOtherIsWritable) {
  Confinement sized = confinement({root});
  sized.sizes = {4 << 20, 2 << 20, 3 << 20};
  const std::string script =
      "df -k /tmp \"$HOME\" /dev/shm | tail -n +2 | while read fs size rest; do echo $size; done; "
      "for d in /tmp \"$HOME\" /dev/shm; do head -c 5000000 /dev/zero 2>&1 > $d/filled | grep -o 'No space left on "
      "device'; done; for f in /planted /dev/planted; do touch $f 2>&1 | grep -o 'Read-only file system'; done";
  const std::string full = "No space left on device\n";
  const std::string read_only = "Read-only file system\n";
  EXPECT_EQ(stdout_of(script, sized), "4096\n2048\n3072\n" + full + full + full + read_only + read_only);
}

TEST_F(SandboxedRun, NoDescriptorHandedToTheSandboxReachesTheProgram) {
  // The home as a root: its protected folders come covered, with the folders above
  // them, each handed to bubblewrap as a descriptor.
  Confinement many = confinement({home, root, other_root});
  many.fixed_roots = {root / "ws"};
  fs::create_directories(root / "ws");
  EXPECT_EQ(stdout_of("ls /proc/self/fd", many), "0\n1\n2\n3\n");
}

TEST_F(SandboxedRun, TheHomeFolderIsEmptyAndTheProductAndGhFoldersAbsentAndReadOnly) {
  const std::string reads =
      "for f in '" + (home / "secret.txt").string() + "' '" + (product / "config.json").string() + "' '" +
      (gh / "hosts.yml").string() + "'; do cat \"$f\" 2>/dev/null || echo \"no $f\"; done";
  EXPECT_EQ(stdout_of(reads), "no " + (home / "secret.txt").string() + "\nno " + (product / "config.json").string() +
                                  "\nno " + (gh / "hosts.yml").string() + "\n");
  // The home is an empty folder of the run's own; the product's and gh's folders lie in a
  // root here (a test's home inside its only root) and are emptied and read-only.
  Confinement home_in_root = confinement({home, root});
  const std::string writes = "for d in '" + home.string() + "' '" + product.string() + "' '" + gh.string() +
                             "'; do echo x > \"$d/planted\" 2>/dev/null && echo \"wrote $d\"; ls -A \"$d\" | "
                             "grep -v planted; done; cat '" + (home / "secret.txt").string() + "'";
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
  fs::create_symlink("versions/node/v1", home / ".nvm/current");
  write_text(home / ".bun/bin/bun", "");
  write_text(home / ".local/bin/pip-installed", "");
  const std::string script =
      "cd \"$HOME\"; ls -A .cargo/bin .rustup/toolchains/stable/bin .nvm/current/bin .nvm/current/lib .bun/bin "
      "2>&1 | grep -v '^$'; ls .local 2>/dev/null || echo 'no .local'; touch .cargo/bin/planted 2>/dev/null || "
      "echo refused";
  EXPECT_EQ(stdout_of(script), ".bun/bin:\nbun\n.cargo/bin:\ncargo\n.nvm/current/bin:\nnode\n.nvm/current/lib:\n"
                               "npm.js\n.rustup/toolchains/stable/bin:\nrustc\nno .local\nrefused\n");
}

TEST_F(SandboxedRun, ATrustedHomeFoldersLinkShowsNoOtherPartOfTheHomeAndNoProtectedPlace) {
  // A run that could write the home (under the device scope, or a root holding it)
  // could leave a tool folder as a link to what every later sandbox hides.
  write_text(home / ".ssh/id_ed25519", "home key\n");
  write_text(home / ".cargo/credentials.toml", "cargo token\n");
  write_text(scratch / "settings/tessarune/config.json", "{}\n");
  write_text(scratch / "tools/bin/tool", "tool\n");
  struct Case {
    fs::path target;
    std::string shows;
  };
  const Case cases[] = {
      {home / ".ssh", "hidden\n"},         // the rest of the home
      {home / ".cargo", "hidden\n"},       // a tool's folder beyond what is shown of it
      {home, "hidden\n"},                  // the home itself
      {scratch.path(), "hidden\n"},        // a folder above it
      {home / ".config", "hidden\n"},      // the folder of the protected places
      {scratch / "settings", "hidden\n"},  // a protected place outside the home
      {scratch / "tools/bin", "tool\n"},   // the user's own tools elsewhere
  };
  Confinement c = confinement({root});
  c.protected_places.push_back(scratch / "settings/tessarune");
  const std::string script =
      "cd \"$HOME/.bun/bin\" 2>/dev/null || { echo hidden; exit; }; cat tool id_ed25519 .ssh/id_ed25519 "
      "credentials.toml secret.txt home/secret.txt gh/hosts.yml tessarune/config.json 2>/dev/null; true";
  for (const Case& row : cases) {
    fs::remove_all(home / ".bun");
    fs::create_directories(home / ".bun");
    fs::create_symlink(row.target, home / ".bun/bin");
    EXPECT_EQ(stdout_of(script, c), row.shows) << row.target;
  }
}

TEST_F(SandboxedRun, OnlyTheConfinementsRootsAreWritable) {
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
  EXPECT_EQ(stdout_of(script, device), "home secret\nrefused\n");
  EXPECT_FALSE(fs::exists(product / "planted"));
}

TEST_F(SandboxedRun, TheKernelsSettingsAreReadOnlyInEveryScope) {
  // Files a run of root could write on the host (the kernel's settings, the machine's
  // power state): none is writable inside, whatever the scope.
  Confinement device = confinement({root});
  device.whole_device = true;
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

TEST_F(SandboxedRun, TheRunHasASessionAndSystemVIpcOfItsOwn) {
  // A segment of System V shared memory made outside, which a run sharing the host's
  // IPC could read and write.
  const int segment = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  ASSERT_GE(segment, 0) << std::strerror(errno);
  struct Removed {
    int id;
    ~Removed() { ::shmctl(id, IPC_RMID, nullptr); }
  } removed{segment};
  // The session (the sixth field of the stat line; 0 for one led from outside the
  // run's PID namespace, so that the run shares the caller's terminal), and whether
  // the segment is listed.
  const std::string script = "cut -d' ' -f6 /proc/self/stat; awk 'NR > 1 { print $2 }' /proc/sysvipc/shm | grep -qx " +
                             std::to_string(segment) + " && echo seen || echo unseen";
  // Outside a sandbox the same program sees the segment: the difference is the sandbox's.
  ChildCommand unconfined = shell(script);
  unconfined.confinement.reset();
  EXPECT_TRUE(completed(unconfined).stdout_stream.bytes.ends_with("\nseen\n"));
  EXPECT_EQ(stdout_of(script), "1\nunseen\n");
}

TEST_F(SandboxedRun, TheEmptyGitConfigurationCannotBeWritten) {
  const std::string script = std::string("export GIT_CONFIG_GLOBAL=") + std::string(kSandboxEmptyGitConfig) +
                             "; git config --global x.y z 2>/dev/null || echo refused; wc -c < \"$GIT_CONFIG_GLOBAL\"";
  EXPECT_EQ(stdout_of(script), "refused\n0\n");
}

TEST_F(SandboxedRun, AnAbstractSocketOutsideTheRunCannotBeReached) {
  const std::string name = "tessarune-test-" + std::to_string(::getpid());
  OwnedFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path + 1, name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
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
