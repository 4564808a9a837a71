// The instance lock of a data folder, across real processes: one holder at a time,
// none left once the holder is killed, and none kept by a program the holder
// started; and the call socket on which a running instance is asked to show itself.

#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/instance_call.h"
#include "support/temp_dir.h"

extern char** environ;

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using State = InstanceLock::State;

// What a forked holder reports: the state of its lock and the program it started.
struct HolderReport {
  State state;
  pid_t started;
};

// Forks a process that takes the lock (of the lock file, or of the folder itself),
// starts a long program (which inherits whatever is not close-on-exec) and then
// waits to be killed.
pid_t fork_holder(const fs::path& lock_file, HolderReport& report, bool folder = false) {
  int channel[2];
  if (::pipe(channel) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(channel[0]);
    HolderReport mine{(folder ? InstanceLock::take_folder(lock_file) : InstanceLock::take(lock_file)).state(), -1};
    char sleep_name[] = "sleep";
    char forever[] = "600";
    char* argv[] = {sleep_name, forever, nullptr};
    ::posix_spawnp(&mine.started, "sleep", nullptr, nullptr, argv, environ);
    (void)!::write(channel[1], &mine, sizeof(mine));
    for (;;) ::pause();
  }
  ::close(channel[1]);
  const bool read_all = ::read(channel[0], &report, sizeof(report)) == static_cast<ssize_t>(sizeof(report));
  ::close(channel[0]);
  return read_all ? pid : -1;
}

TEST(InstanceLock, OneHolderAtATimeAndNoneOnceItsProcessIsGone) {
  test::ScratchDir dir;
  const fs::path lock_file = dir / "data" / "instance.lock";
  HolderReport report{};
  const pid_t holder = fork_holder(lock_file, report);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(report.state, State::held);
  EXPECT_GT(report.started, 0);
  struct stat status {};
  ASSERT_EQ(::stat(lock_file.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(lock_file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  EXPECT_EQ(InstanceLock::take(lock_file).state(), State::held_elsewhere);
  // Killed as a crash would end it: the lock goes with it, though the program it
  // started runs on.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  ASSERT_EQ(::kill(report.started, 0), 0) << "the started program still runs";
  EXPECT_EQ(InstanceLock::take(lock_file).state(), State::held);
  ::kill(report.started, SIGKILL);
}

// The folder's own lock holds whatever becomes of the files in it: the holder keeps
// the folder, not a name in it.
TEST(InstanceLock, AHeldFolderStaysHeldWhateverIsDoneToItsFiles) {
  test::ScratchDir dir;
  const fs::path folder = dir / "data";
  HolderReport report{};
  const pid_t holder = fork_holder(folder, report, true);
  ASSERT_GT(holder, 0);
  EXPECT_EQ(report.state, State::held);
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  test::write_text(folder / "instance.lock", "");
  fs::remove(folder / "instance.lock");
  fs::create_directory(folder / "instance.lock");
  EXPECT_EQ(InstanceLock::take_folder(folder).state(), State::held_elsewhere);
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_EQ(InstanceLock::take_folder(folder).state(), State::held);
  ::kill(report.started, SIGKILL);
}

TEST(InstanceLock, AFileThatCannotBeLockedIsToldWhy) {
  test::ScratchDir dir;
  const fs::path blocked = dir / "not-a-folder";
  test::write_text(blocked, "x");
  InstanceLock lock = InstanceLock::take(blocked / "instance.lock");
  EXPECT_EQ(lock.state(), State::unusable);
  EXPECT_EQ(lock.reason(), "Not a directory");
  EXPECT_EQ(InstanceLock::take_folder(blocked).reason(), "Not a directory");

  fs::create_directories(dir / "data" / "instance.lock");
  InstanceLock folder_in_its_place = InstanceLock::take(dir / "data" / "instance.lock");
  EXPECT_EQ(folder_in_its_place.state(), State::unusable);
  EXPECT_EQ(folder_in_its_place.reason(), "Is a directory");
}

TEST(InstanceCall, ARunningInstanceTakesEachCall) {
  test::ScratchDir dir;
  const fs::path socket = dir / "instance.sock";
  EXPECT_FALSE(call_running_instance(socket)) << "no one listens yet";
  // What an earlier instance left there is replaced.
  test::write_text(socket, "left over");
  Result<OwnedFd> listening = listen_for_instance_calls(socket);
  ASSERT_TRUE(listening) << listening.error();
  EXPECT_FALSE(take_instance_call(listening->get())) << "nothing called yet";
  ASSERT_TRUE(call_running_instance(socket));
  ASSERT_TRUE(call_running_instance(socket));
  EXPECT_TRUE(take_instance_call(listening->get()));
  EXPECT_TRUE(take_instance_call(listening->get()));
  EXPECT_FALSE(take_instance_call(listening->get()));
  listening->reset();
  EXPECT_EQ(call_running_instance(socket).error(), "Connection refused");
}

}  // namespace
}  // namespace tessarune
