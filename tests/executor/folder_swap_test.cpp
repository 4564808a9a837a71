// A folder inside the Allowed Roots swapped for a link to a folder outside them
// between the check of a file tool and its write: create_file, write_file,
// create_directory and the undo of a change must never create, replace or remove
// anything outside. Each answer is either ok, with the change really made inside,
// or a refusal with one of the tools' own texts. The swap is made once exactly
// between the check and the write, and then by a second process exchanging the
// folder and the link in a loop while the tools run many times.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "executor/executor_test_support.h"
#include "harness/db_open.h"
#include "mutation/change_rollback.h"
#include "mutation/history_index.h"
#include "mutation/mutation_steps.h"
#include "platform/checked_folder.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::params_of;
using test::read_text;
using test::write_text;

constexpr std::string_view kSwapLoop = "Too many levels of symbolic links";
constexpr std::string_view kSwapMoved = "No such file or directory";

// What a folder holds, each entry with its inode, so that a file replaced by
// another of the same content shows too.
std::map<std::string, std::string> swap_tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    std::string description = std::to_string(status.st_ino);
    if (S_ISREG(status.st_mode)) description += " " + read_text(entry.path());
    if (S_ISDIR(status.st_mode)) description += " <folder>";
    tree[fs::relative(entry.path(), folder).string()] = description;
  }
  return tree;
}

// work/d, a real folder, and work/l, a link to the folder outside; exchange()
// swaps the two names in one step.
class SwappedFolder {
 public:
  SwappedFolder(fs::path work, const fs::path& outside) : work_(std::move(work)) {
    fs::create_directories(work_ / "d");
    fs::create_directory_symlink(outside, work_ / "l");
  }
  fs::path d() const { return work_ / "d"; }
  fs::path l() const { return work_ / "l"; }
  void exchange() const { ASSERT_EQ(::renameat2(AT_FDCWD, d().c_str(), AT_FDCWD, l().c_str(), RENAME_EXCHANGE), 0); }
  // The real folder back under its name d.
  void settle() const {
    if (fs::is_symlink(d())) exchange();
  }

 private:
  fs::path work_;
};

// A second process that exchanges the folder and the link as fast as it can until
// it is stopped (when this object goes, or at the latest after two minutes, or when
// the test process dies).
class SwapRacer {
 public:
  explicit SwapRacer(const SwappedFolder& folder) : folder_(folder) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    const std::string d = folder.d().string();
    const std::string l = folder.l().string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here on: the test process may have other threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(0);
      struct timespec start {}, now {};
      ::clock_gettime(CLOCK_MONOTONIC, &start);
      bool told = false;
      for (;;) {
        if (::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, l.c_str(), RENAME_EXCHANGE) == 0 && !told) {
          told = ::write(ready[1], "x", 1) == 1;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec > 120) ::_exit(0);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // The first exchange has been made (or the child is gone): the race is on.
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
  }
  ~SwapRacer() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    folder_.settle();
  }

 private:
  const SwappedFolder& folder_;
  pid_t pid_ = -1;
};

// The one exchange made when a mutation reaches a step (the step observer is a
// plain function, so it finds its folder here).
const SwappedFolder* g_swap_at_step_folder = nullptr;
MutationStep g_swap_at_step = MutationStep::snapshot_written;

void swap_once_at_step(MutationStep step) {
  if (step != g_swap_at_step || g_swap_at_step_folder == nullptr) return;
  std::exchange(g_swap_at_step_folder, nullptr)->exchange();
}

class ScopedSwapAtStep {
 public:
  ScopedSwapAtStep(const SwappedFolder& folder, MutationStep step) {
    g_swap_at_step_folder = &folder;
    g_swap_at_step = step;
    set_mutation_step_observer(swap_once_at_step);
  }
  ~ScopedSwapAtStep() {
    set_mutation_step_observer(nullptr);
    g_swap_at_step_folder = nullptr;
  }
};

class FolderSwap : public test::ExecutorTest {
 protected:
  void SetUp() override {
    work = scratch.path() / "work";
    outside = scratch.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(scratch / "history");
    folder.emplace(work, outside);
    allow_file_mutations_in(work);
  }

  // A hook that swaps the real folder for the link the first time it is about to be
  // opened: exactly between the tool's check and its first step on the disk.
  std::function<void(const fs::path&)> swap_once_when_opened() {
    return [this, swapped = false](const fs::path& opened) mutable {
      if (swapped || opened != folder->d()) return;
      swapped = true;
      folder->exchange();
    };
  }
  std::string in_d(const std::string& name) const { return (work / "d" / name).string(); }
  fs::path real(const std::string& name) const { return folder->d() / name; }
  std::vector<ChangeRecord> history() const { return load_history_index(scratch / "history"); }
  // The hidden temporary files left in the real folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder->d()))
      if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path().filename().string());
    return found;
  }
  std::string failed_write(const std::string& target, std::string_view reason) const {
    return "Failed atomic write to " + target + ": " + std::string(reason);
  }
  std::string create_failed(const std::string& target, std::string_view reason, int number) const {
    return "DIRECTORY_CREATE_FAILED: Could not create '" + target + "': " + std::string(reason) + " (os error " +
           std::to_string(number) + ")";
  }

  fs::path work;
  fs::path outside;
  std::optional<SwappedFolder> folder;
};

TEST_F(FolderSwap, AFileToolSwappedBetweenItsCheckAndItsWriteWritesOnlyInsideOrNotAtAll) {
  struct Case {
    const char* tool;
    MutationStep step;
    bool written;  // inside the real folder; otherwise refused with the failed-write text
  };
  // After the snapshot the folder is not open yet: the write meets the link. Once
  // the temporary file is written the folder is held open: the rest of the write
  // (the digest read again, the rename, the flush) stays in it.
  const Case cases[] = {
      {"create_file", MutationStep::snapshot_written, false},
      {"write_file", MutationStep::snapshot_written, false},
      {"create_file", MutationStep::temp_written, true},
      {"write_file", MutationStep::temp_written, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(round++) + ".md";
    SCOPED_TRACE(std::string(c.tool) + " " + name);
    const bool creating = std::string_view(c.tool) == "create_file";
    // The outside folder holds a file of the same name and content: replacing it
    // would pass every digest check.
    write_text(outside / name, "shared\n");
    if (!creating) write_text(real(name), "shared\n");
    const auto outside_before = swap_tree_of(outside);
    const std::size_t changes_before = history().size();

    JsonValue envelope;
    {
      ScopedSwapAtStep swap(*folder, c.step);
      envelope = call(c.tool, params_of({{"path", in_d(name)}, {"content", "ours\n"}}));
    }
    folder->settle();

    EXPECT_EQ(swap_tree_of(outside), outside_before) << "nothing changes outside the roots";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    if (c.written) {
      ASSERT_TRUE(envelope.at("ok").get<bool>()) << error_of(envelope);
      EXPECT_EQ(envelope.at("result").at("path"), in_d(name));
      EXPECT_EQ(read_text(real(name)), "ours\n");
      ASSERT_EQ(history().size(), changes_before + 1);
      EXPECT_EQ(history().front().path, in_d(name));
    } else {
      EXPECT_EQ(error_of(envelope), failed_write(in_d(name), kSwapLoop));
      EXPECT_EQ(read_text(real(name)), creating ? "<missing>" : "shared\n");
      EXPECT_EQ(history().size(), changes_before) << "no change is recorded";
    }
  }
}

TEST_F(FolderSwap, ACreateDirectorySwappedBeforeItsFoldersAreMadeMakesNone) {
  struct Case {
    std::string path;
    bool recursive;
  };
  const Case cases[] = {{in_d("new"), false}, {in_d("deep/er/est"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto outside_before = swap_tree_of(outside);
    JsonValue envelope;
    {
      ScopedCheckedFolderHook hook(swap_once_when_opened());
      envelope = call("create_directory", params_of({{"path", c.path}, {"recursive", c.recursive}}));
    }
    folder->settle();
    EXPECT_EQ(error_of(envelope), create_failed(c.path, kSwapLoop, ELOOP));
    EXPECT_EQ(swap_tree_of(outside), outside_before);
    EXPECT_TRUE(fs::is_empty(folder->d()));
  }
}

TEST_F(FolderSwap, AnUndoSwappedAfterItsCheckNeitherRemovesNorWritesOutside) {
  // A created file, and a file written over: each with a twin outside that holds
  // exactly what the change left, so an undo through the link would pass its
  // conflict check there.
  JsonValue created = call("create_file", params_of({{"path", in_d("made.md")}, {"content", "made\n"}}));
  write_text(real("kept.md"), "before\n");
  JsonValue written = call("write_file", params_of({{"path", in_d("kept.md")}, {"content", "after\n"}}));
  ASSERT_TRUE(created.at("ok").get<bool>()) << error_of(created);
  ASSERT_TRUE(written.at("ok").get<bool>()) << error_of(written);
  write_text(outside / "made.md", "made\n");
  write_text(outside / "kept.md", "after\n");
  const auto outside_before = swap_tree_of(outside);

  for (const JsonValue* change : {&created, &written}) {
    const std::string id = change->at("result").at("change_id").get<std::string>();
    Result<std::string> undone;
    {
      ScopedCheckedFolderHook hook(swap_once_when_opened());
      undone = rollback_file_change(scratch / "history", id, {work.string()}, ProtectedLocations::of_current_user());
    }
    folder->settle();
    ASSERT_FALSE(undone) << id;
    EXPECT_EQ(undone.error(),
              "PATH_OUTSIDE_ALLOWED_ROOT: Target file is outside currently configured Allowed Roots. Rollback denied.");
  }
  EXPECT_EQ(swap_tree_of(outside), outside_before);
  EXPECT_EQ(read_text(real("made.md")), "made\n");
  EXPECT_EQ(read_text(real("kept.md")), "after\n");
}

// The racing rounds: each answer is kept and judged once the racer has stopped
// and the real folder is back under its name.
struct RacedAnswer {
  std::string name;
  JsonValue envelope;
};

TEST_F(FolderSwap, FileToolsRacedByASecondProcessNeverWriteOutside) {
  constexpr int kRounds = 100;
  write_text(real("w.md"), "shared\n");
  write_text(outside / "w.md", "shared\n");
  const auto outside_before = swap_tree_of(outside);
  std::vector<RacedAnswer> created;
  std::vector<RacedAnswer> written;
  {
    SwapRacer racer(*folder);
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = "c" + std::to_string(i) + ".md";
      created.push_back({name, call("create_file", params_of({{"path", in_d(name)}, {"content", "ours\n"}}))});
      written.push_back({"w.md", call("write_file", params_of({{"path", in_d("w.md")}, {"content", "shared\n"}}))});
    }
  }
  EXPECT_EQ(swap_tree_of(outside), outside_before) << "nothing is created or replaced outside the roots";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});

  for (const auto* answers : {&created, &written}) {
    for (const RacedAnswer& answer : *answers) {
      const bool creating = answers == &created;
      const JsonValue& envelope = answer.envelope;
      if (envelope.at("ok").get<bool>()) {
        EXPECT_EQ(envelope.at("result").at("path"), in_d(answer.name));
        EXPECT_EQ(read_text(real(answer.name)), creating ? "ours\n" : "shared\n");
        continue;
      }
      const std::string error = error_of(envelope);
      const std::set<std::string> refusals =
          creating ? std::set<std::string>{"PATH_OUTSIDE_ALLOWED_ROOT: Parent directory is outside Allowed Roots",
                                           failed_write(in_d(answer.name), kSwapLoop),
                                           failed_write(in_d(answer.name), kSwapMoved)}
                   : std::set<std::string>{"PATH_OUTSIDE_ALLOWED_ROOT: Target file is outside Allowed Roots",
                                           "FILE_NOT_FOUND: Cannot read file: " + std::string(kSwapLoop),
                                           "FILE_NOT_FOUND: Cannot read file: " + std::string(kSwapMoved),
                                           failed_write(in_d(answer.name), kSwapLoop),
                                           failed_write(in_d(answer.name), kSwapMoved)};
      EXPECT_TRUE(refusals.contains(error)) << answer.name << ": " << error;
      if (creating) EXPECT_EQ(read_text(real(answer.name)), "<missing>");
    }
  }
  for (const ChangeRecord& record : history()) EXPECT_TRUE(record.path.starts_with(folder->d().string() + "/")) << record.path;
}

TEST_F(FolderSwap, CreateDirectoryRacedByASecondProcessNeverMakesAFolderOutside) {
  constexpr int kRounds = 100;
  std::vector<RacedAnswer> single;
  std::vector<RacedAnswer> nested;
  {
    SwapRacer racer(*folder);
    for (int i = 0; i < kRounds; ++i) {
      const std::string n = "n" + std::to_string(i);
      const std::string r = "r" + std::to_string(i) + "/deep";
      single.push_back({n, call("create_directory", params_of({{"path", in_d(n)}, {"recursive", false}}))});
      nested.push_back({r, call("create_directory", params_of({{"path", in_d(r)}, {"recursive", true}}))});
    }
  }
  EXPECT_TRUE(fs::is_empty(outside)) << "no folder is made outside the roots";

  for (const auto* answers : {&single, &nested}) {
    for (const RacedAnswer& answer : *answers) {
      const JsonValue& envelope = answer.envelope;
      const std::string requested = in_d(answer.name);
      if (envelope.at("ok").get<bool>()) {
        EXPECT_EQ(envelope.at("result").at("path"), requested);
        EXPECT_TRUE(fs::is_directory(real(answer.name))) << answer.name;
        continue;
      }
      const std::string error = error_of(envelope);
      const fs::path leaf_outside = outside / fs::path(answer.name);
      const std::set<std::string> refusals{
          "SCOPE_BOUNDARY: Path '" + leaf_outside.string() + "' is outside the selected AllowedRoots authority scope",
          create_failed(requested, kSwapLoop, ELOOP),
          create_failed(requested, kSwapMoved, ENOENT),
          "DIRECTORY_PARENT_MISSING: Parent '" + fs::path(requested).parent_path().string() + "' does not exist"};
      EXPECT_TRUE(refusals.contains(error)) << answer.name << ": " << error;
    }
  }
}

TEST_F(FolderSwap, UndoRacedByASecondProcessNeverTouchesOutside) {
  constexpr int kBatches = 2;
  constexpr int kPerKind = 25;  // both kinds of a batch fit the 50 changes the history keeps
  const std::string outside_refusal =
      "PATH_OUTSIDE_ALLOWED_ROOT: Target file is outside currently configured Allowed Roots. Rollback denied.";
  for (int batch = 0; batch < kBatches; ++batch) {
    struct Undo {
      std::string name;
      std::string change_id;
      bool created;
    };
    std::vector<Undo> undos;
    for (int i = 0; i < kPerKind; ++i) {
      const std::string made = "u" + std::to_string(batch) + "_" + std::to_string(i) + ".md";
      const std::string kept = "k" + std::to_string(batch) + "_" + std::to_string(i) + ".md";
      JsonValue created = call("create_file", params_of({{"path", in_d(made)}, {"content", "made\n"}}));
      write_text(real(kept), "before\n");
      JsonValue written = call("write_file", params_of({{"path", in_d(kept)}, {"content", "after\n"}}));
      ASSERT_TRUE(created.at("ok").get<bool>() && written.at("ok").get<bool>());
      undos.push_back({made, created.at("result").at("change_id").get<std::string>(), true});
      undos.push_back({kept, written.at("result").at("change_id").get<std::string>(), false});
      write_text(outside / made, "made\n");
      write_text(outside / kept, "after\n");
    }
    const auto outside_before = swap_tree_of(outside);
    std::vector<Result<std::string>> answers;
    {
      SwapRacer racer(*folder);
      for (const Undo& undo : undos)
        answers.push_back(
            rollback_file_change(scratch / "history", undo.change_id, {work.string()}, ProtectedLocations::of_current_user()));
    }
    EXPECT_EQ(swap_tree_of(outside), outside_before) << "nothing is removed or written outside the roots";
    for (std::size_t i = 0; i < undos.size(); ++i) {
      const Undo& undo = undos[i];
      if (answers[i]) {
        EXPECT_EQ(*answers[i], in_d(undo.name));
        EXPECT_EQ(read_text(real(undo.name)), undo.created ? "<missing>" : "before\n") << undo.name;
      } else {
        EXPECT_EQ(answers[i].error(), outside_refusal) << undo.name;
        EXPECT_EQ(read_text(real(undo.name)), undo.created ? "made\n" : "after\n") << undo.name;
      }
    }
  }
}

}  // namespace
}  // namespace tessarune
