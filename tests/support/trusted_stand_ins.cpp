/*
 * Makes programs written by a test appear in kStandInFolder by bind-mounting the test's folder
 * over it in a private mount namespace. stand_ins_unavailable comes first and names what prevents
 * this, if anything does. StandInPrograms then writes the programs, and the folder is shown either
 * to a function run on its own thread or, through the launcher's command line, to a separate
 * process.
 */
#include "support/trusted_stand_ins.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "execution/programs/trusted_programs.h"
#include "execution/trusted_folders.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

// Mode 0755 owned by root passes and 0775 does not. A path that cannot be examined counts as not
// held.
bool held_by_root_alone(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Whether this process may make a mount namespace of its own (a container may forbid it).
bool can_make_mount_namespace() {
  // Tried in a child, because unsharing here would change the test process itself.
  const pid_t child = ::fork();
  if (child < 0) return false;
  // Uses _exit so that the child runs none of the exit handlers and flushes none of the output
  // buffers it inherited.
  if (child == 0)
    ::_exit(::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void make_held_by_root_alone(const fs::path& path) {
  EXPECT_EQ(::chown(path.c_str(), 0, 0), 0) << path;
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

}  // namespace

std::optional<std::string> stand_ins_unavailable() {
  if (::geteuid() != 0) return "only root can show stand-ins for the system's git and gh";
  std::error_code error;
  if (!fs::is_directory(kStandInFolder, error)) return std::string(kStandInFolder) + " does not exist";
  // The trusted folders searched before the stand-ins' own.
  for (std::string_view folder : kFixedTrustedFolders) {
    if (folder == kStandInFolder) break;
    for (const char* name : {"git", "gh"})
      if (fs::exists(fs::path(folder) / name, error))
        return std::string(folder) + "/" + name + " comes before the stand-ins";
  }
  for (const char* folder : {"/", "/usr", "/usr/local"})
    if (!held_by_root_alone(folder)) return std::string(folder) + " is not held by root alone";
  if (!fs::exists("/usr/bin/unshare", error)) return "no /usr/bin/unshare";
  if (!can_make_mount_namespace()) return "no mount namespace can be made here";
  return std::nullopt;
}

StandInPrograms::StandInPrograms(const fs::path& base) : dir_(base) { make_held_by_root_alone(dir_.path()); }

// Writes into the test's own folder but answers the path under kStandInFolder, which leads to this
// file only while the folder is shown.
fs::path StandInPrograms::add(const std::string& name, std::string_view content) const {
  test::write_text(dir_.path() / name, content);
  make_held_by_root_alone(dir_.path() / name);
  return fs::path(kStandInFolder) / name;
}

void with_stand_ins_shown(const fs::path& folder, const std::function<void()>& body) {
  std::thread shown([&] {
    // A mount namespace of this thread alone: the rest of the test process keeps its own.
    if (::unshare(CLONE_NEWNS) != 0) {
      ADD_FAILURE() << "unshare: " << std::strerror(errno);
      return;
    }
    // Mounts are made private first; otherwise the bind mount could spread to the namespace this
    // one was copied from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), std::string(kStandInFolder).c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ADD_FAILURE() << "mount: " << std::strerror(errno);
      return;
    }
    load_trusted_programs({});
    body();
  });
  shown.join();
  load_trusted_programs({});
}

// The folder becomes the shell's $0 and `then` its "$@", so spaces in either need no quoting. With
// {"git", "status"} the shell mounts the folder and is replaced by git status; if the mount fails,
// nothing is run.
std::vector<std::string> stand_in_launcher(const fs::path& folder, const std::vector<std::string>& then) {
  std::vector<std::string> words = {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
                                    "/usr/bin/mount --bind \"$0\" " + std::string(kStandInFolder) + " && exec \"$@\"",
                                    folder.string()};
  words.insert(words.end(), then.begin(), then.end());
  return words;
}

}  // namespace tessarune::testing
