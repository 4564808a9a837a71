// Everyday work the agent asks for runs under run_command "allow", end to end, with
// the app as the test's user and as an ordinary user, in a project under the Allowed
// Root: git from init to checkout, Python's unittest, a Node script, make, sort, gcc,
// tar and cp -r, and npm ci of a project whose package comes from a folder beside it
// (no registry).

#include "e2e/sandboxed_runs.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

class EverydayRuns : public SandboxedRuns, public ::testing::WithParamInterface<RunAs> {
 protected:
  void SetUp() override {
    SandboxedRuns::SetUp();
    if (IsSkipped()) return;
    start_as(GetParam());
  }

  // The result of a run that must end with exit code 0.
  JsonValue succeeded(const std::string& command, std::vector<std::string> args, const fs::path& cwd) {
    std::string shown = command;
    for (const std::string& arg : args) shown += " " + arg;
    const JsonValue result = ran(command, std::move(args), cwd);
    EXPECT_EQ(result.value("exit_code", JsonValue()), 0) << shown << ": " << result.dump();
    return result;
  }
};

TEST_P(EverydayRuns, GitFromInitToCheckout) {
  const fs::path repo = root() / "project";
  fs::create_directories(repo);
  give_to_user();
  succeeded("git", {"init", "-b", "main"}, repo);
  {
    std::ofstream config(repo / ".git/config", std::ios::app);
    config << "[user]\n\tname = Test User\n\temail = test@example.com\n";
  }
  give_to_user();
  write_file(repo / "a.txt", "first\n");
  succeeded("git", {"add", "a.txt"}, repo);
  succeeded("git", {"commit", "-m", "first commit"}, repo);
  EXPECT_EQ(succeeded("git", {"status", "--porcelain"}, repo)["stdout"], "");
  EXPECT_TRUE(succeeded("git", {"log", "--oneline"}, repo)["stdout"].get<std::string>().ends_with(" first commit\n"));
  succeeded("git", {"branch", "feature"}, repo);
  succeeded("git", {"checkout", "feature"}, repo);
  EXPECT_EQ(succeeded("git", {"branch", "--show-current"}, repo)["stdout"], "feature\n");
  write_file(repo / "a.txt", "changed\n");
  succeeded("git", {"checkout", "--", "a.txt"}, repo);
  EXPECT_EQ(test::read_text(repo / "a.txt"), "first\n");
}

TEST_P(EverydayRuns, InterpretersBuildToolsAndArchives) {
  const fs::path python = root() / "py";
  write_file(python / "test_sample.py",
                   "import unittest\n\nclass Sample(unittest.TestCase):\n"
                   "    def test_sum(self):\n        self.assertEqual(1 + 1, 2)\n");
  EXPECT_NE(succeeded("/usr/bin/python3", {"-m", "unittest"}, python)["stderr"].get<std::string>().find("\nOK\n"),
            std::string::npos);

  write_file(root() / "script.js", "console.log('from node ' + (6 * 7));\n");
  EXPECT_EQ(succeeded("node", {"script.js"}, root())["stdout"], "from node 42\n");

  const fs::path built = root() / "built";
  write_file(built / "Makefile", "out.txt: in.txt\n\tcp in.txt out.txt\n");
  write_file(built / "in.txt", "made\n");
  succeeded("make", {}, built);
  EXPECT_EQ(test::read_text(built / "out.txt"), "made\n");

  // Programs that read data: sort and the C compiler.
  write_file(root() / "words.txt", "pear\napple\nfig\n");
  EXPECT_EQ(succeeded("sort", {"words.txt"}, root())["stdout"], "apple\nfig\npear\n");
  write_file(built / "hello.c", "#include <stdio.h>\nint main(void) { puts(\"hello from c\"); return 0; }\n");
  succeeded("gcc", {"-O2", "-o", "hello", "hello.c"}, built);
  EXPECT_TRUE(fs::is_regular_file(built / "hello"));
  // Its options from a response file, judged with what the file holds.
  write_file(built / "flags.rsp", "-O2 -Wall\n-o hello2\n");
  succeeded("gcc", {"@flags.rsp", "hello.c"}, built);
  EXPECT_TRUE(fs::is_regular_file(built / "hello2"));

  write_file(root() / "tree/a/b.txt", "deep\n");
  succeeded("tar", {"-cf", "tree.tar", "tree"}, root());
  fs::create_directories(root() / "unpacked");
  give_to_user();
  succeeded("tar", {"-xf", "tree.tar", "-C", "unpacked"}, root());
  EXPECT_EQ(test::read_text(root() / "unpacked/tree/a/b.txt"), "deep\n");
  succeeded("cp", {"-r", "tree", "copy"}, root());
  EXPECT_EQ(test::read_text(root() / "copy/a/b.txt"), "deep\n");

  // A project whose one dependency is a folder beside it, with the lock file npm
  // writes for it.
  write_file(root() / "local-pkg/package.json", R"({"name":"local-pkg","version":"1.0.0","main":"index.js"})");
  write_file(root() / "local-pkg/index.js", "module.exports = 'from the local package';\n");
  const fs::path app = root() / "app";
  write_file(app / "package.json",
                   R"({"name":"app","version":"1.0.0","dependencies":{"local-pkg":"file:../local-pkg"}})");
  write_file(app / "package-lock.json",
                   R"({"name":"app","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{)"
                   R"("":{"name":"app","version":"1.0.0","dependencies":{"local-pkg":"file:../local-pkg"}},)"
                   R"("../local-pkg":{"version":"1.0.0"},)"
                   R"("node_modules/local-pkg":{"resolved":"../local-pkg","link":true}}})");
  write_file(app / "main.js", "console.log(require('local-pkg'));\n");
  succeeded("npm", {"ci", "--no-audit", "--no-fund"}, app);
  EXPECT_EQ(succeeded("node", {"main.js"}, app)["stdout"], "from the local package\n");
}

INSTANTIATE_TEST_SUITE_P(Users, EverydayRuns, ::testing::Values(RunAs::test_user, RunAs::ordinary_user),
                         run_as_name);

}  // namespace
}  // namespace tessarune::testing
