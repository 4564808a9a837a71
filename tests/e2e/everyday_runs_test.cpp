// Everyday work the agent asks for runs under run_command "allow", end to end, in a
// project under the Allowed Root: git from init to checkout, Python's unittest, a
// Node script, make, tar and cp -r, and npm ci of a project whose package comes from
// a folder beside it (no registry).

#include "e2e/sandboxed_runs.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

class EverydayRuns : public SandboxedRuns {
 protected:
  void SetUp() override {
    SandboxedRuns::SetUp();
    if (IsSkipped()) return;
    start_as(RunAs::test_user);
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

TEST_F(EverydayRuns, GitFromInitToCheckout) {
  const fs::path repo = root() / "project";
  fs::create_directories(repo);
  succeeded("git", {"init", "-b", "main"}, repo);
  {
    std::ofstream config(repo / ".git/config", std::ios::app);
    config << "[user]\n\tname = Test User\n\temail = test@example.com\n";
  }
  test::write_text(repo / "a.txt", "first\n");
  succeeded("git", {"add", "a.txt"}, repo);
  succeeded("git", {"commit", "-m", "first commit"}, repo);
  EXPECT_EQ(succeeded("git", {"status", "--porcelain"}, repo)["stdout"], "");
  EXPECT_TRUE(succeeded("git", {"log", "--oneline"}, repo)["stdout"].get<std::string>().ends_with(" first commit\n"));
  succeeded("git", {"branch", "feature"}, repo);
  succeeded("git", {"checkout", "feature"}, repo);
  EXPECT_EQ(succeeded("git", {"branch", "--show-current"}, repo)["stdout"], "feature\n");
  test::write_text(repo / "a.txt", "changed\n");
  succeeded("git", {"checkout", "--", "a.txt"}, repo);
  EXPECT_EQ(test::read_text(repo / "a.txt"), "first\n");
}

TEST_F(EverydayRuns, InterpretersBuildToolsAndArchives) {
  const fs::path python = root() / "py";
  test::write_text(python / "test_sample.py",
                   "import unittest\n\nclass Sample(unittest.TestCase):\n"
                   "    def test_sum(self):\n        self.assertEqual(1 + 1, 2)\n");
  EXPECT_NE(succeeded("/usr/bin/python3", {"-m", "unittest"}, python)["stderr"].get<std::string>().find("\nOK\n"),
            std::string::npos);

  test::write_text(root() / "script.js", "console.log('from node ' + (6 * 7));\n");
  EXPECT_EQ(succeeded("node", {"script.js"}, root())["stdout"], "from node 42\n");

  const fs::path built = root() / "built";
  test::write_text(built / "Makefile", "out.txt: in.txt\n\tcp in.txt out.txt\n");
  test::write_text(built / "in.txt", "made\n");
  succeeded("make", {}, built);
  EXPECT_EQ(test::read_text(built / "out.txt"), "made\n");

  test::write_text(root() / "tree/a/b.txt", "deep\n");
  succeeded("tar", {"-cf", "tree.tar", "tree"}, root());
  fs::create_directories(root() / "unpacked");
  succeeded("tar", {"-xf", "tree.tar", "-C", "unpacked"}, root());
  EXPECT_EQ(test::read_text(root() / "unpacked/tree/a/b.txt"), "deep\n");
  succeeded("cp", {"-r", "tree", "copy"}, root());
  EXPECT_EQ(test::read_text(root() / "copy/a/b.txt"), "deep\n");

  // A project whose one dependency is a folder beside it, with the lock file npm
  // writes for it.
  test::write_text(root() / "local-pkg/package.json", R"({"name":"local-pkg","version":"1.0.0","main":"index.js"})");
  test::write_text(root() / "local-pkg/index.js", "module.exports = 'from the local package';\n");
  const fs::path app = root() / "app";
  test::write_text(app / "package.json",
                   R"({"name":"app","version":"1.0.0","dependencies":{"local-pkg":"file:../local-pkg"}})");
  test::write_text(app / "package-lock.json",
                   R"({"name":"app","version":"1.0.0","lockfileVersion":3,"requires":true,"packages":{)"
                   R"("":{"name":"app","version":"1.0.0","dependencies":{"local-pkg":"file:../local-pkg"}},)"
                   R"("../local-pkg":{"version":"1.0.0"},)"
                   R"("node_modules/local-pkg":{"resolved":"../local-pkg","link":true}}})");
  test::write_text(app / "main.js", "console.log(require('local-pkg'));\n");
  succeeded("npm", {"ci", "--no-audit", "--no-fund"}, app);
  EXPECT_EQ(succeeded("node", {"main.js"}, app)["stdout"], "from the local package\n");
}

}  // namespace
}  // namespace tessarune::testing
