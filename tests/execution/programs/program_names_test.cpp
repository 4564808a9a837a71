// Programs start under the name they were asked by, while the file that runs is the
// one that was checked: a virtual environment's python finds the packages its pip
// installed; a link named cargo (as rustup installs its proxies) to a program that
// prints its argv[0] prints the link's path, given by a path or found by its bare
// name in ~/.cargo/bin; and a link to the system's git named for one of git's own
// commands runs git, never that command.

#include <gtest/gtest.h>

#include "execution/run_command_workspace.h"
#include "execution/trusted_folders.h"
#include "support/child_process.h"
#include "support/compiled_program.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

class ProgramNames : public test::RunCommandWorkspace {
 protected:
  // Outside the temporary folders, where no program runs from.
  fs::path home = build / "home";
  test::ScopedEnv env{{"HOME", home.string()}};

  static JsonValue params(const std::string& command, std::vector<std::string> args, const fs::path& cwd) {
    return JsonValue{{"command", command}, {"args", args}, {"cwd", cwd.string()}};
  }
  // The result of a run that must have ended with exit code 0.
  JsonValue succeeded(const std::string& command, std::vector<std::string> args, const fs::path& cwd) {
    const JsonValue envelope = call("run_command", params(command, std::move(args), cwd));
    EXPECT_TRUE(envelope.value("ok", false)) << envelope.dump();
    const JsonValue result = envelope.value("result", JsonValue::object());
    EXPECT_EQ(result.value("exit_code", JsonValue()), 0) << command << ": " << result.dump();
    return result;
  }
  // Runs a program of the test's own outside the app; false when it fails.
  static bool run_here(const std::vector<std::string>& argv, const fs::path& errors) {
    Result<testing::ChildProcess> child =
        testing::ChildProcess::start(argv, testing::environment_with({}), errors.string());
    if (!child) return false;
    return child->wait(std::chrono::seconds(120)) == 0;
  }
};

TEST_F(ProgramNames, AVirtualEnvironmentsPythonFindsThePackagesOfItsPip) {
  if (!run_here({"/usr/bin/python3", "-m", "venv", (work / ".venv").string()}, build / "venv-errors"))
    GTEST_SKIP() << "no virtual environment with pip can be made here: " << test::read_text(build / "venv-errors");
  // A package of the test's own, as a wheel (pip installs it without a build step).
  const fs::path wheel = work / "tessarune_names_pkg-1.0-py3-none-any.whl";
  ASSERT_TRUE(run_here({"/usr/bin/python3", "-c",
                        "import sys, zipfile\n"
                        "w = zipfile.ZipFile(sys.argv[1], 'w')\n"
                        "w.writestr('tessarune_names_pkg/__init__.py', 'VALUE = 42\\n')\n"
                        "info = 'tessarune_names_pkg-1.0.dist-info/'\n"
                        "w.writestr(info + 'METADATA', 'Metadata-Version: 2.1\\nName: tessarune-names-pkg\\n"
                        "Version: 1.0\\n')\n"
                        "w.writestr(info + 'WHEEL', 'Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: true\\n"
                        "Tag: py3-none-any\\n')\n"
                        "w.writestr(info + 'RECORD', '')\n"
                        "w.close()\n",
                        wheel.string()},
                       build / "wheel-errors"))
      << test::read_text(build / "wheel-errors");
  test::write_text(work / "use.py", "import sys, tessarune_names_pkg\nprint(tessarune_names_pkg.VALUE, sys.prefix)\n");

  succeeded(".venv/bin/pip", {"install", "--no-index", "--no-deps", "--disable-pip-version-check", wheel.string()},
            work);
  EXPECT_EQ(succeeded(".venv/bin/python", {"use.py"}, work).value("stdout", ""),
            "42 " + (work / ".venv").string() + "\n");
}

TEST_F(ProgramNames, ALinkStartsItsProgramUnderTheLinksName) {
  const fs::path shows = work / "tools/show-name";
  fs::create_directories(shows.parent_path());
  ASSERT_TRUE(testing::compile_c_program("#include <stdio.h>\nint main(int argc, char **argv) {\n"
                                         "  (void)argc;\n  puts(argv[0]);\n  return 0;\n}\n",
                                         shows));
  fs::create_directories(work / "bin");
  fs::create_symlink("../tools/show-name", work / "bin/cargo");
  EXPECT_EQ(succeeded("./bin/cargo", {}, work).value("stdout", ""), "./bin/cargo\n");
  EXPECT_EQ(succeeded((work / "bin/cargo").string(), {}, work).value("stdout", ""),
            (work / "bin/cargo").string() + "\n");

  // Found by its bare name among the home folder's tools, as rustup's proxies are.
  bool system_cargo = false;
  for (std::string_view folder : kFixedTrustedFolders)
    system_cargo = system_cargo || fs::exists(fs::path(folder) / "cargo");
  if (system_cargo) return;
  fs::create_directories(home / ".cargo/bin");
  fs::create_symlink(shows, home / ".cargo/bin/cargo");
  EXPECT_EQ(succeeded("cargo", {}, work).value("stdout", ""), (home / ".cargo/bin/cargo").string() + "\n");
}

TEST_F(ProgramNames, ALinkToGitNamedForOneOfItsCommandsRunsGit) {
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git";
  fs::create_symlink("/usr/bin/git", work / "git-receive-pack");
  const JsonValue result = succeeded("./git-receive-pack", {"version"}, work);
  EXPECT_TRUE(result.value("stdout", "").starts_with("git version ")) << result.dump();
}

}  // namespace
}  // namespace tessarune
