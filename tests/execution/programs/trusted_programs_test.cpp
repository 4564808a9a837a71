// The system's git and gh as the app takes them at start-up: a file that it and
// every folder above it are held by root alone, outside every Allowed Root; a file
// put at the path later is not the trusted one, and one written over in place is
// trusted no more. The programs are stand-ins shown at /usr/local/sbin
// (support/trusted_stand_ins.h).

#include "execution/programs/trusted_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "execution/execution_test_support.h"
#include "execution/programs/program_content.h"
#include "support/trusted_stand_ins.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

ToolIdentity identity_of(const fs::path& path) { return program_file_at(path).tool; }

class TrustedPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::optional<std::string> why = testing::stand_ins_unavailable()) GTEST_SKIP() << *why;
    stand_ins.emplace(test::program_scratch_base());
  }
  // Made once the test knows it can show them (making them needs root).
  std::optional<testing::StandInPrograms> stand_ins;
  test::BuildScratchDir scratch;
};

TEST_F(TrustedPrograms, OnlyAFileThatRootAloneHoldsOutsideTheRoots) {
  const fs::path gh = stand_ins->add("gh", "#!/bin/sh\necho gh\n");
  const fs::path file = stand_ins->folder() / "gh";
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    ASSERT_TRUE(trusted_program(TrustedTool::gh));
    EXPECT_EQ(trusted_program(TrustedTool::gh)->path, gh);
    EXPECT_EQ(trusted_program(TrustedTool::gh)->name, "gh");
    struct Case {
      std::string name;
      std::function<void()> arrange;
      std::vector<std::string> roots;
    };
    const std::vector<Case> cases = {
        {"writable by its group", [&] { ::chmod(file.c_str(), 0775); }, {}},
        {"another user's", [&] { ::chown(file.c_str(), 65534, 65534); }, {}},
        {"in a folder anyone may write", [&] { ::chmod(stand_ins->folder().c_str(), 0777); }, {}},
        {"inside an Allowed Root", [] {}, {"/usr/local"}},
    };
    for (const Case& c : cases) {
      c.arrange();
      load_trusted_programs(c.roots);
      EXPECT_FALSE(trusted_program(TrustedTool::gh)) << c.name;
      ::chmod(file.c_str(), 0755);
      ::chown(file.c_str(), 0, 0);
      ::chmod(stand_ins->folder().c_str(), 0755);
    }
    load_trusted_programs({});
    EXPECT_TRUE(trusted_program(TrustedTool::gh)) << "as it was";
  });
}

TEST_F(TrustedPrograms, WhatAFileIsGoesByItsIdentityAndContent) {
  const std::string content = "#!/bin/sh\necho git\n";
  const fs::path git = stand_ins->add("git", content);
  const fs::path copy = scratch.make_program("copy", content);
  const fs::path named = scratch.make_program("git", content + "# another\n");
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    EXPECT_EQ(identity_of(git), ToolIdentity::git);
    const fs::path link = scratch.make_link("link", git);
    EXPECT_EQ(identity_of(link), ToolIdentity::git) << "through a link";
    EXPECT_EQ(identity_of(copy), ToolIdentity::git_copy);
    EXPECT_EQ(identity_of(named), ToolIdentity::none);

    // A file put at the path now is an ordinary program until the next start; the
    // trusted file itself stays open.
    test::write_text(stand_ins->folder() / "git.new", "#!/bin/sh\necho planted\n");
    fs::rename(stand_ins->folder() / "git.new", stand_ins->folder() / "git");
    EXPECT_EQ(identity_of(git), ToolIdentity::none);
    ASSERT_TRUE(trusted_program(TrustedTool::git));
    EXPECT_EQ(identity_of(copy), ToolIdentity::git_copy) << "the content of the file that was taken";
  });
}

TEST_F(TrustedPrograms, AFileWrittenOverInPlaceIsTrustedNoMore) {
  const fs::path git = stand_ins->add("git", "#!/bin/sh\necho git\n");
  testing::with_stand_ins_shown(stand_ins->folder(), [&] {
    ASSERT_TRUE(trusted_program(TrustedTool::git));
    // Of the same size: its content tells.
    test::write_text(stand_ins->folder() / "git", "#!/bin/sh\necho gti\n");
    EXPECT_FALSE(trusted_program(TrustedTool::git));
    EXPECT_EQ(identity_of(git), ToolIdentity::none);
  });
}

}  // namespace
}  // namespace tessarune
