// The user's GitHub token through the whole device: an authenticated git fetch on
// the durable road gets the token in its environment, and no form of the token
// shows anywhere the device wrote: the Worker's messages (envelope, snapshot), the
// page events, and the database file with its journal and operations. The fake
// git of this test prints its environment.

#include <fstream>
#include <iterator>

#include "e2e/connected_device.h"
#include "execution/base64.h"
#include "execution/execution_test_support.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "ghp_end_to_end_token_0001";

class RunCommandToken : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected({{"GH_TOKEN", kToken}, {"GITHUB_TOKEN", std::nullopt}});
    ok_of(process_->call("set_permission_policy", {{"capability", "run_command"}, {"policy", "allow"}}));
  }

  fs::path root() const { return fs::canonical(work_dir() / "root"); }
  static std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void expect_no_token_form(const std::string& text, const std::string& where) {
    for (const std::string& form : {kToken, encode_base64(kToken), encode_base64("x-access-token:" + kToken)})
      EXPECT_EQ(text.find(form), std::string::npos) << where;
  }

  test::BuildScratchDir programs_;
};

TEST_F(RunCommandToken, AnAuthenticatedFetchLeavesNoFormOfTheTokenBehind) {
  const fs::path repo = root() / "repo";
  fs::create_directories(repo / ".git/objects");
  fs::create_directories(repo / ".git/refs/heads");
  test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
  test::write_text(repo / ".git/config",
                   "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n");
  const fs::path git = programs_.make_program("git", "#!/bin/sh\n/usr/bin/env | /usr/bin/grep GIT_CONFIG_VALUE_0\n");

  worker().send(dispatch_message(
      "op-1", "req-o", "run_command",
      {{"command", git.string()}, {"args", {"fetch", "origin"}}, {"cwd", repo.string()}}));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1", 60s);
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed");
  EXPECT_EQ(terminal->json["result"]["result"]["stdout"],
            "GIT_CONFIG_VALUE_0=AUTHORIZATION: basic [REDACTED_GITHUB_AUTH_HEADER]\n");

  for (const WireMessage& message : worker().messages()) expect_no_token_form(message.text, "a Worker message");
  for (const JsonValue& line : process_->lines()) expect_no_token_form(line.dump(), "a driver line");
  // The database, its journal rows and stored operations included.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(product_dir()))
    if (entry.is_regular_file()) expect_no_token_form(file_bytes(entry.path()), entry.path().string());
}

}  // namespace
}  // namespace tessarune::testing
