// run_command's policy end to end on both request roads, with the policy "allow": a
// wrapper that starts a shell, a tool's option that runs a command, a shell copied
// under another name, and a working folder that holds the product's own folders
// are refused before anything runs; the same tools in their everyday forms run.

#include "e2e/connected_device.h"
#include "execution/execution_test_support.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

class RunCommandPolicy : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "allow"}}));
  }

  fs::path root() const { return fs::canonical(work_dir() / "root"); }
  static JsonValue params(const std::string& command, std::vector<std::string> args, const fs::path& cwd) {
    return JsonValue{{"command", command}, {"args", std::move(args)}, {"cwd", cwd.string()}};
  }

  // The call on the command road and as a dispatched operation: each is refused with
  // `error`, and nothing ran.
  void expect_refused_on_both_roads(const std::string& name, const JsonValue& call, const std::string& error) {
    SCOPED_TRACE(name);
    const std::size_t from = mark();
    worker().send(command_message("req-c-" + name, "run_command", call));
    std::optional<WireMessage> result = worker().wait_for_result("req-c-" + name, 60s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->json["ok"], false);
    EXPECT_EQ(result->json["error"], error);

    worker().send(dispatch_message("op-" + name, "req-o-" + name, "run_command", call));
    std::optional<WireMessage> terminal = worker().wait_for_terminal("op-" + name, 60s);
    ASSERT_TRUE(terminal);
    EXPECT_EQ(terminal->json["state"], "failed");
    EXPECT_EQ(terminal->json["error"]["message"], error);
    for (const std::string& entry : activities(events_since(from)))
      EXPECT_FALSE(entry.starts_with("exec: Running")) << entry;
  }

  test::BuildScratchDir programs_;
};

TEST_F(RunCommandPolicy, AWrapperACodeRunningOptionAndARenamedShellAreRefusedOnBothRoads) {
  const fs::path marker = root() / "ran";
  const std::string touch = "touch '" + marker.string() + "'";
  // The copy lives in the build folder: programs in temporary folders never run at all.
  fs::create_directories(programs_ / "tools");
  fs::copy_file("/usr/bin/dash", programs_ / "tools/tool");

  expect_refused_on_both_roads("wrapper", params("timeout", {"5", "sh", "-c", touch}, root()),
                               "SECURITY_BLOCKED: Program 'sh' is forbidden by execution security policy");
  expect_refused_on_both_roads("awk", params("awk", {"BEGIN { system(\"" + touch + "\") }"}, root()),
                               "INLINE_SCRIPT_BLOCKED: Inline code execution flags (-c / -e / --eval) are forbidden. "
                               "Execute an allowed script file instead.");
  expect_refused_on_both_roads("renamed", params((programs_ / "tools/tool").string(), {"-c", touch}, root()),
                               "SECURITY_BLOCKED: Program 'dash' is forbidden by execution security policy");
  EXPECT_FALSE(fs::exists(marker));

  // The same tools in their everyday forms.
  test::write_text(root() / "notes.txt", "alpha beta\n");
  worker().send(command_message("req-ok", "run_command",
                                params("timeout", {"5", "awk", "{ print $2 }", "notes.txt"}, root())));
  std::optional<WireMessage> result = worker().wait_for_result("req-ok", 60s);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->json["ok"], true) << result->text;
  EXPECT_EQ(result->json["result"]["stdout"], "beta\n");
}

TEST_F(RunCommandPolicy, TarInAFolderHoldingTheProductsFoldersIsRefused) {
  // With the home folder as a root, an archive unpacked there could replace the settings.
  ok_of(process_->call("add_allowed_root", {{"path", home().string()}}));
  ASSERT_TRUE(fs::exists(config_dir() / "tessarune" / "config.json"));
  const std::string home_text = fs::canonical(home()).string();
  expect_refused_on_both_roads("tar", params("tar", {"-xf", "payload.tar"}, home()),
                               "SECURITY_BLOCKED: Working directory '" + home().string() +
                                   "' is a sensitive location");
  expect_refused_on_both_roads("tar-c", params("tar", {"-xf", "../payload.tar", "-C", home_text}, root()),
                               "SECURITY_BLOCKED: Argument '-C " + home_text +
                                   "' references a sensitive system file or directory");
}

}  // namespace
}  // namespace tessarune::testing
