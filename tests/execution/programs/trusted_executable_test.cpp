// Executable resolution in the trusted folders, the not-found details, and the
// fingerprint checked again after an approval.

#include "execution/programs/trusted_executable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "execution/programs/executable_fingerprint.h"
#include "execution/execution_test_support.h"
#include "platform/sha256.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// Each test gets a scratch tree with its own home folder, so what lies in the folders below HOME
// is planted by the test, while the system folders are the machine's real ones. The members are
// built in the order they are declared: the home folder needs the scratch tree and the environment
// needs the home folder, so they cannot change places.
class TrustedExecutable : public ::testing::Test {
 protected:
  test::BuildScratchDir scratch;
  fs::path home = scratch.make_dir("home");
  test::ScopedEnv env{{"HOME", home.string()}};

  // Folds both outcomes into one string, so that a test compares a path or the whole error text in
  // one line. Bare names and absolute paths are asked without a base; the relative ones pass it.
  std::string resolved_or_error(std::string_view program, const fs::path& base = {}) {
    Result<fs::path> resolved = resolve_trusted_executable(program, base);
    return resolved ? resolved->string() : resolved.error();
  }
};

TEST_F(TrustedExecutable, TrustedFoldersInOrder) {
  const std::vector<fs::path> dirs = trusted_executable_dirs();
  // Equality of the vectors checks the order too, which decides between two programs of one name:
  // eight system folders come before the three of the home folder.
  const std::vector<fs::path> expected = {"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin",
                                          "/usr/local/sbin",   "/usr/bin",           "/bin",
                                          "/usr/sbin",         "/sbin",              home / ".cargo/bin",
                                          home / ".nvm/current/bin", home / ".bun/bin"};
  EXPECT_EQ(dirs, expected);
  // With HOME unset the three home folders drop out of the eleven, which leaves 8, rather than
  // being built on an empty path.
  test::ScopedEnv no_home{{"HOME", std::nullopt}};
  EXPECT_EQ(trusted_executable_dirs().size(), 8u);
}

TEST_F(TrustedExecutable, BareNamesAreFoundInTheFirstTrustedFolder) {
  // The expected side is made canonical as well, since the system's ls may itself be a link and
  // the resolver answers with the file behind it.
  EXPECT_EQ(resolved_or_error("ls"), fs::canonical("/usr/bin/ls").string());
  scratch.make_program("home/.bun/bin/mytool");
  EXPECT_EQ(resolved_or_error("mytool"), (home / ".bun/bin/mytool").string());
  // The copy in .bun/bin stays where it is, so the changed answer comes from the order of the
  // folders, and from a search made anew on each call.
  scratch.make_program("home/.cargo/bin/mytool");
  EXPECT_EQ(resolved_or_error("mytool"), (home / ".cargo/bin/mytool").string()) << "the earlier folder wins";
  // A system program is found before one of the same name in the home folders.
  scratch.make_program("home/.cargo/bin/ls");
  EXPECT_EQ(resolved_or_error("ls"), fs::canonical("/usr/bin/ls").string());

  // A folder of the asked name does not count as a program, and withext does not find the file
  // with an extension, so both end in the same error as a name found nowhere.
  scratch.make_dir("home/.cargo/bin/onlyafolder");
  scratch.make_program("home/.cargo/bin/withext.exe");
  const std::string not_found = "' not found in trusted executable directories";
  EXPECT_EQ(resolved_or_error("onlyafolder"), "COMMAND_NOT_FOUND: Executable binary 'onlyafolder" + not_found);
  EXPECT_EQ(resolved_or_error("withext"), "COMMAND_NOT_FOUND: Executable binary 'withext" + not_found);
  EXPECT_EQ(resolved_or_error("no-such-tool-anywhere"),
            "COMMAND_NOT_FOUND: Executable binary 'no-such-tool-anywhere" + not_found);
}

TEST_F(TrustedExecutable, ExplicitPaths) {
  const fs::path tool = scratch.make_program("tools/tool");
  const fs::path link = scratch.make_link("tools/alias", tool);
  EXPECT_EQ(resolved_or_error(tool.string()), tool.string());
  EXPECT_EQ(resolved_or_error(link.string()), tool.string()) << "a link resolves to its target";
  EXPECT_EQ(resolved_or_error("./tools/tool", scratch.path()), tool.string())
      << "a relative path is taken from the working directory";
  EXPECT_EQ(resolved_or_error("tools/../tools/tool", scratch.path()), tool.string());
  EXPECT_EQ(resolved_or_error((scratch / "tools/missing").string()),
            "COMMAND_NOT_FOUND: Executable at '" + (scratch / "tools/missing").string() + "' not found");
  EXPECT_EQ(resolved_or_error((scratch / "tools").string()),
            "Target '" + (scratch / "tools").string() + "' is not a regular file");
}

TEST_F(TrustedExecutable, ForbiddenProgramsByTextAndByFile) {
  const std::string forbidden = "' is forbidden by execution security policy";
  EXPECT_EQ(resolved_or_error("/nowhere/at/all/bash"), "SECURITY_BLOCKED: Program 'bash" + forbidden)
      << "refused before the file system is looked at";
  // Case is ignored in the comparison, and the error shows the name in lower case.
  EXPECT_EQ(resolved_or_error("SUDO"), "SECURITY_BLOCKED: Program 'sudo" + forbidden);
  // A harmless name that leads to a shell, and a shell of another name.
  const fs::path link = scratch.make_link("tools/ls", fs::canonical("/usr/bin/bash"));
  // The text ls passes, so the file behind the link has to be checked too; the error names that
  // file and not the link.
  EXPECT_EQ(resolved_or_error(link.string()), "SECURITY_BLOCKED: Program 'bash" + forbidden);
  EXPECT_EQ(resolved_or_error("dash"), "SECURITY_BLOCKED: Program 'dash" + forbidden);
  scratch.make_link("home/.cargo/bin/tessarune-test-pager", fs::canonical("/usr/bin/dash"));
  EXPECT_EQ(resolved_or_error("tessarune-test-pager"), "SECURITY_BLOCKED: Program 'dash" + forbidden);
  // The length is given because the constructor would otherwise stop at the NUL and ask for plain
  // ls: 2 letters, the NUL and the 8 characters of /../bash make 11.
  EXPECT_EQ(resolved_or_error(std::string("ls\0/../bash", 11)),
            "SECURITY_BLOCKED: Program name holds a NUL character");
}

TEST_F(TrustedExecutable, NothingRunsFromTemporaryFolders) {
  const std::string refused = "SECURITY_BLOCKED: Executing binaries from temporary directories is forbidden";
  test::ScratchDir temp;  // below the system's temporary folder
  test::write_text(temp / "tool", "#!/bin/true\n");
  fs::permissions(temp / "tool", fs::perms::owner_all);
  // A bare name whose trusted folder leads into a temporary folder.
  scratch.make_link("home/.cargo/bin/tmptool", temp / "tool");
  // The temporary folder may lie elsewhere on some machines, so the refusal is expected just when
  // the scratch folder is below /tmp.
  if (temp.path().string().starts_with("/tmp")) {
    EXPECT_EQ(resolved_or_error((temp / "tool").string()), refused);
    EXPECT_EQ(resolved_or_error("tmptool"), refused);
  }
  std::error_code error;
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    const fs::path shm = "/dev/shm/tessarune-exec-test-" + std::to_string(::getpid());
    test::write_text(shm, "#!/bin/true\n");
    EXPECT_EQ(resolved_or_error(shm.string()), refused);
    // The overload with an error code does not throw when the removal fails, so a failed clean-up
    // does not end the test.
    fs::remove(shm, error);
  }
}

TEST_F(TrustedExecutable, NotFoundDetails) {
  auto bare = build_command_not_found_error("no-such-tool-anywhere");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().code, "COMMAND_NOT_FOUND");
  EXPECT_EQ(bare.error().program, "no-such-tool-anywhere");
  EXPECT_EQ(bare.error().platform, "linux");
  // The home folders are written with ~ here, unlike in trusted_executable_dirs, so the list does
  // not show the real home path.
  EXPECT_EQ(bare.error().searched_locations,
            (std::vector<std::string>{"/opt/homebrew/bin", "/opt/homebrew/sbin", "/usr/local/bin", "/usr/local/sbin",
                                      "/usr/bin", "/bin", "/usr/sbin", "/sbin", "~/.cargo/bin", "~/.nvm/current/bin",
                                      "~/.bun/bin"}));
  EXPECT_EQ(bare.error().hint, "Use an explicit executable path if the tool is installed outside trusted directories.");
  EXPECT_EQ(bare.error().message,
            "COMMAND_NOT_FOUND: Executable binary 'no-such-tool-anywhere' not found in trusted executable directories");

  auto path = build_command_not_found_error("/no/such/tool");
  ASSERT_FALSE(path);
  EXPECT_TRUE(path.error().searched_locations.empty());
  EXPECT_EQ(path.error().hint, bare.error().hint);

  auto forbidden = build_command_not_found_error("bash");
  ASSERT_FALSE(forbidden);
  EXPECT_EQ(forbidden.error().code, "SECURITY_BLOCKED");
  EXPECT_TRUE(forbidden.error().searched_locations.empty());
  EXPECT_EQ(forbidden.error().hint, "Use an executable permitted by Tessarune's deterministic execution policy.");

  test::ScopedEnv no_home{{"HOME", std::nullopt}};
  EXPECT_EQ(build_command_not_found_error("no-such-tool-anywhere").error().searched_locations.size(), 8u);
  // Despite its name the function answers with the resolved path when the program is there.
  EXPECT_EQ(build_command_not_found_error("ls").value(), fs::canonical("/usr/bin/ls"));
}

TEST_F(TrustedExecutable, FingerprintDescribesTheFile) {
  const fs::path tool = scratch.make_program("tools/tool", "#!/bin/true\nversion 1\n");
  const fs::path link = scratch.make_link("tools/alias", tool);
  Result<ExecutableFingerprint> fingerprint = fingerprint_executable(link);
  ASSERT_TRUE(fingerprint) << fingerprint.error();
  struct stat status {};
  ASSERT_EQ(::stat(tool.c_str(), &status), 0);
  EXPECT_EQ(fingerprint->path, tool);
  EXPECT_EQ(fingerprint->sha256, sha256_hex("#!/bin/true\nversion 1\n"));
  // 12 bytes of the first line and 10 of the second, line ends included.
  EXPECT_EQ(fingerprint->size, 22u);
  // Whole seconds are kept; the nanoseconds of the file's time are left out.
  EXPECT_EQ(fingerprint->mtime, static_cast<std::uint64_t>(status.st_mtim.tv_sec));
  EXPECT_EQ(fingerprint->inode, static_cast<std::uint64_t>(status.st_ino));
  EXPECT_EQ(fingerprint_executable(scratch / "tools/missing").error(),
            "CANONICALIZE_FAILED: No such file or directory (os error 2)");
}

TEST_F(TrustedExecutable, ChangesAfterTheApprovalAreRefused) {
  const fs::path tool = scratch.make_program("tools/tool", "#!/bin/true\nversion 1\n");
  const ExecutableFingerprint approved = fingerprint_executable(tool).value();
  const ApprovedExecutable all{approved.path, approved.sha256, approved.size, approved.mtime, approved.inode};
  EXPECT_EQ(check_executable_unchanged(all, tool.string()).value(), tool);

  // Other content of the same size: the digest is compared first.
  test::write_text(tool, "#!/bin/true\nversion 2\n");
  EXPECT_EQ(check_executable_unchanged(all, tool.string()).error(),
            "EXECUTABLE_CHANGED: Executable binary SHA-256 hash changed after approval was granted");
  // One digit more makes 23 bytes against the approved 22, so the size is what differs once the
  // digest is left out of the comparison.
  test::write_text(tool, "#!/bin/true\nversion 10\n");
  ApprovedExecutable without_digest = all;
  without_digest.sha256 = "";
  EXPECT_EQ(check_executable_unchanged(without_digest, tool.string()).error(),
            "EXECUTABLE_CHANGED: Executable binary size changed after approval was granted");

  // A new file put in place under the same name and with the same content.
  test::write_text(scratch / "tools/tool.new", "#!/bin/true\nversion 1\n");
  // The old file still exists while the new one is written, so the two cannot have the same inode.
  // Digest and size match the approval again, which leaves the inode to tell them apart.
  fs::rename(scratch / "tools/tool.new", tool);
  ApprovedExecutable by_inode = all;
  by_inode.mtime = 0;  // an approved time of 0 is never compared
  EXPECT_EQ(check_executable_unchanged(by_inode, tool.string()).error(),
            "EXECUTABLE_CHANGED: Executable binary filesystem inode changed after approval was granted");
  // Fields without a value are not compared, so the file with another inode passes on its path
  // alone.
  ApprovedExecutable path_only{tool, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(check_executable_unchanged(path_only, tool.string()).value(), tool);

  // The name now resolves to another file.
  const fs::path other = scratch.make_program("tools/other");
  fs::remove(tool);
  scratch.make_link("tools/tool", other);
  EXPECT_EQ(check_executable_unchanged(path_only, tool.string()).error(),
            "EXECUTABLE_CHANGED: Approved executable was '" + tool.string() +
                "', but post-approval resolution resolved to '" + other.string() + "'");
  // This removes the link and leaves its target. Nothing resolves any more, and the resolver's own
  // error is handed on in place of EXECUTABLE_CHANGED.
  fs::remove(tool);
  EXPECT_EQ(check_executable_unchanged(path_only, tool.string()).error(),
            "COMMAND_NOT_FOUND: Executable at '" + tool.string() + "' not found");
}

}  // namespace
}  // namespace tessarune
