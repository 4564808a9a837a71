// A program is hashed once per change of its file: the digest cache keyed by the
// file's identity, a program replaced after the approval (a new file of the same
// size and modification time, the same file rewritten in place) refused all the
// same, a program known by its content whatever its name, and a compiled program
// started through the descriptor that was checked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "execution/programs/executable_digest.h"
#include "execution/programs/executable_fingerprint.h"
#include "execution/runner/process_runner.h"
#include "execution/programs/program_content.h"
#include "execution/run_command_workspace.h"
#include "platform/clock.h"
#include "platform/sha256.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;

// A clock a day ahead: every file counts as settled, so its digest is kept.
std::int64_t a_day_ahead() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
      .count();
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

// Waits until the system's coarse clock, which stamps file changes, has moved past
// the file's last change, so that a change made now gets another change time.
void wait_past_change_of(const fs::path& path) {
  const struct stat status = status_of(path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > status.st_ctim.tv_sec ||
        (now.tv_sec == status.st_ctim.tv_sec && now.tv_nsec > status.st_ctim.tv_nsec))
      return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Other bytes of the same length in the same file, its modification time put back.
void rewrite_in_place(const fs::path& path, std::string_view content) {
  const struct stat before = status_of(path);
  wait_past_change_of(path);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  ::close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_EQ(status_of(path).st_ino, before.st_ino);
  ASSERT_EQ(status_of(path).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// A new file of the same length and modification time renamed over the old one.
void replace_by_new_file(const fs::path& path, std::string_view content) {
  const struct stat before = status_of(path);
  const fs::path fresh = path.string() + ".new";
  test::write_text(fresh, content);
  fs::permissions(fresh, fs::perms::owner_all);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
  fs::rename(fresh, path);
  ASSERT_NE(status_of(path).st_ino, before.st_ino);
}

std::string digest_of(const fs::path& path) {
  Result<OpenedProgram> opened = open_program(path);
  EXPECT_TRUE(opened) << opened.error();
  return executable_sha256(opened->file.get(), opened->status).value();
}

TEST(ExecutableDigest, HashedOncePerChangeOfTheFile) {
  test::BuildScratchDir scratch;
  ScopedUnixClock settled(a_day_ahead);
  const fs::path tool = scratch.make_program("tools/tool", "#!/bin/true\nversion 1\n");

  const std::uint64_t before = executable_hash_count();
  EXPECT_EQ(digest_of(tool), sha256_hex("#!/bin/true\nversion 1\n"));
  EXPECT_EQ(digest_of(tool), sha256_hex("#!/bin/true\nversion 1\n"));
  EXPECT_EQ(fingerprint_executable(tool).value().sha256, sha256_hex("#!/bin/true\nversion 1\n"));
  EXPECT_EQ(executable_hash_count(), before + 1) << "the file was read once";

  rewrite_in_place(tool, "#!/bin/true\nversion 2\n");
  EXPECT_EQ(digest_of(tool), sha256_hex("#!/bin/true\nversion 2\n"));
  replace_by_new_file(tool, "#!/bin/true\nversion 3\n");
  EXPECT_EQ(digest_of(tool), sha256_hex("#!/bin/true\nversion 3\n"));
  EXPECT_EQ(executable_hash_count(), before + 3);
}

TEST(ExecutableDigest, AFileChangedLatelyIsHashedEachTime) {
  test::BuildScratchDir scratch;
  const fs::path tool = scratch.make_program("tools/tool", "#!/bin/true\n");
  const std::uint64_t before = executable_hash_count();
  (void)digest_of(tool);
  (void)digest_of(tool);
  EXPECT_EQ(executable_hash_count(), before + 2) << "a change in the same clock tick would keep its identity";
}

TEST(ProgramContent, AProgramIsKnownByItsContentWhateverItsName) {
  test::BuildScratchDir scratch;
  fs::create_directories(scratch / "tools");
  fs::copy_file("/usr/bin/dash", scratch / "tools/tool");
  fs::copy_file(fs::canonical("/usr/bin/awk"), scratch / "tools/filter");
  const std::vector<std::string> dash = program_keys_of_file(scratch / "tools/tool");
  ASSERT_FALSE(dash.empty());
  EXPECT_EQ(dash.front(), "dash");
  EXPECT_NE(std::ranges::find(dash, "sh"), dash.end());
  const std::vector<std::string> awk = program_keys_of_file(scratch / "tools/filter");
  EXPECT_NE(std::ranges::find(awk, "awk"), awk.end());
  EXPECT_TRUE(program_keys_of_file(scratch.make_program("tools/own", "#!/bin/true\n")).empty());
  EXPECT_EQ(fingerprint_executable(scratch / "tools/tool").value().sha256, digest_of("/usr/bin/dash"));
}

class ReplacedAfterApproval : public test::RunCommandWorkspace {
 protected:
  test::ScopedEnv env{{"HOME", (scratch / "home").string()}};

  // Asks, lets `change` act on the program while the question is open, approves.
  JsonValue approve_after(const fs::path& tool, const std::function<void()>& change) {
    set_policy(Capability::run_command, PermissionPolicy::ask);
    auto pending = start("run_command", JsonValue{{"command", tool.string()}, {"cwd", work.string()}});
    ApprovalRequest asked = next_pending();
    change();
    EXPECT_TRUE(answer_pending_approval(*state.approvals, asked.approval_id, ApprovalDecision::allow_once));
    return pending.get();
  }
};

TEST_F(ReplacedAfterApproval, ANewFileOrTheSameFileRewrittenIsRefused) {
  // The file counts as settled: its digest is kept from the approval request.
  ScopedUnixClock settled(a_day_ahead);
  const std::string changed = "EXECUTABLE_CHANGED: Executable binary SHA-256 hash changed after approval was granted";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"same size and modification time, a new inode",
       [](const fs::path& tool) { replace_by_new_file(tool, "#!/bin/sh\ntouch RAN\n"); }},
      {"the same inode rewritten", [](const fs::path& tool) { rewrite_in_place(tool, "#!/bin/sh\ntouch RAN\n"); }},
  };
  for (const Case& c : cases) {
    const std::string name = "work/tools/" + std::to_string(&c - cases.data());
    const fs::path tool = build.make_program(name, "#!/bin/sh\ntouch ran\n");
    const JsonValue envelope = approve_after(tool, [&] { c.change(tool); });
    EXPECT_EQ(error_of(envelope), changed) << c.name;
    EXPECT_FALSE(fs::exists(work / "RAN") || fs::exists(work / "ran")) << c.name << ": nothing ran";
  }
  // Unchanged, the same program runs, its digest taken from the cache.
  const fs::path tool = build.make_program("work/tools/kept", "#!/bin/sh\ntouch ran\n");
  const JsonValue envelope = approve_after(tool, [] {});
  EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
  EXPECT_TRUE(fs::exists(work / "ran"));
}

TEST(ProcessRunner, ACompiledProgramStartsFromTheDescriptorThatWasChecked) {
  test::BuildScratchDir scratch;
  fs::create_directories(scratch / "tools");
  const fs::path tool = scratch / "tools/tool";
  fs::copy_file("/usr/bin/echo", tool);
  Result<OpenedProgram> checked = open_program(tool);
  ASSERT_TRUE(checked) << checked.error();
  // Another program put at the path after the check.
  fs::remove(tool);
  fs::copy_file("/usr/bin/false", tool);
  Result<RunningChild> child = RunningChild::start(
      ChildCommand{tool, {"from", "the", "descriptor"}, scratch.path(), {}, checked->file.get()});
  ASSERT_TRUE(child) << child.error();
  CollectionOutcome outcome = child->collect(CollectLimits{std::chrono::seconds(30)});
  ASSERT_EQ(outcome.end, CollectionEnd::completed);
  EXPECT_EQ(outcome.output->exit.value().code, 0);
  EXPECT_EQ(std::string(outcome.output->stdout_stream.bytes.begin(), outcome.output->stdout_stream.bytes.end()),
            "from the descriptor\n");
}

}  // namespace
}  // namespace tessarune
