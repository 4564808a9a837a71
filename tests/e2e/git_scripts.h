#pragma once
// Repositories made for the end-to-end tests by the real git, driven by a shell
// script: git there reads only the test's own configuration file, in the test's own
// home folder, and commits under a fixed identity.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tessarune::testing {

// Runs `script` with /bin/sh -e in `folder` (made as needed); the test fails when it does.
inline bool run_git_script(const std::filesystem::path& home, const std::filesystem::path& folder,
                           const std::string& script) {
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(home);
  const std::vector<std::string> environment = {
      "PATH=/usr/bin:/bin", "HOME=" + home.string(), "GIT_CONFIG_NOSYSTEM=1",
      "GIT_CONFIG_GLOBAL=" + (home / "fixture.gitconfig").string(), "GIT_TERMINAL_PROMPT=0",
      "GIT_AUTHOR_NAME=Tess", "GIT_AUTHOR_EMAIL=tess@example.com", "GIT_COMMITTER_NAME=Tess",
      "GIT_COMMITTER_EMAIL=tess@example.com", "TMPDIR=" + home.string()};
  const std::string errors = (home / "fixture-errors.txt").string();
  Result<ChildProcess> child =
      ChildProcess::start({"/bin/sh", "-ec", "cd \"$0\"\n" + script, folder.string()}, environment, errors);
  EXPECT_TRUE(child) << child.error();
  if (!child) return false;
  while (child->read_line(std::chrono::seconds(30))) {
  }
  const std::optional<int> status = child->wait(std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << script << "\n" << test::read_text(errors);
  return status == 0;
}

// A repository at `folder` with one commit of "f.txt"; `more` runs in it afterwards.
inline bool make_git_repository(const std::filesystem::path& home, const std::filesystem::path& folder,
                                const std::string& more = "") {
  return run_git_script(home, folder,
                        "git init -q -b main .\necho first > f.txt\ngit add f.txt\ngit commit -qm one\n" + more);
}

}  // namespace tessarune::testing
