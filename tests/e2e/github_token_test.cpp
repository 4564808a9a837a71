// The user's GitHub token through the whole device started with GH_TOKEN set: an
// authenticated git fetch on the durable road gets the token in its environment when
// the git is the system's, and a program merely called git does not; a program the
// agent runs cannot read it from the app's environment (/proc/<pid>/environ); and no
// form of the token shows anywhere the device wrote: the Worker's messages
// (envelopes, snapshots), the page events, and the database file with its journal,
// memories, tasks, checkpoints and operations, even where a file, a memory, a task, a
// checkpoint or a context bundle quotes it. The token has no credential prefix, so
// only its known value finds it. The git that prints its environment is a stand-in
// for the system's (support/trusted_stand_ins.h): the driver runs where it shows.

#include <fstream>
#include <iterator>

#include "e2e/connected_device.h"
#include "execution/base64.h"
#include "execution/execution_test_support.h"
#include "support/trusted_stand_ins.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "tok3n_end_to_end_0001";

// Pairs of hexadecimal digits back to bytes.
std::string from_hex(const std::string& digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

class GithubToken : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    if (!stand_ins_unavailable()) {
      stand_ins_.emplace(test::program_scratch_base());
      stand_ins_->add("git", kPrintingGit);
      launcher_ = stand_in_launcher(stand_ins_->folder());
    }
    start_connected({{"GH_TOKEN", kToken}, {"GITHUB_TOKEN", std::nullopt}});
    for (const char* capability : {"run_command", "read_file", "remember_memory", "promote_memory", "start_task",
                                   "create_checkpoint", "build_context"})
      set_capability_policy(capability, "allow");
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
  void expect_no_token_anywhere() {
    for (const WireMessage& message : worker().messages()) expect_no_token_form(message.text, "a Worker message");
    for (const std::string& line : process_->line_texts()) expect_no_token_form(line, "a driver line");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(product_dir()))
      if (entry.is_regular_file()) expect_no_token_form(file_bytes(entry.path()), entry.path().string());
  }

  // A git that prints the header it was handed (and answers the app's listings of
  // its configuration with none).
  static constexpr const char* kPrintingGit =
      "#!/bin/sh\n[ \"$1\" = config ] && exit 0\n/usr/bin/env | /usr/bin/grep GIT_CONFIG_VALUE_0\n";

  test::BuildScratchDir programs_;
  std::optional<StandInPrograms> stand_ins_;
};

TEST_F(GithubToken, AnAuthenticatedFetchLeavesNoFormOfTheTokenBehind) {
  if (std::optional<std::string> why = stand_ins_unavailable()) GTEST_SKIP() << *why;
  const fs::path repo = root() / "repo";
  fs::create_directories(repo / ".git/objects");
  fs::create_directories(repo / ".git/refs/heads");
  test::write_text(repo / ".git/HEAD", "ref: refs/heads/main\n");
  test::write_text(repo / ".git/config",
                   "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n");
  // The same program, by its path where the system's git is looked for, and under the
  // name git elsewhere (another file, not the system's).
  const fs::path named = programs_.make_program("git", std::string(kPrintingGit) + "# not the system's\n");
  struct Case {
    std::string command;
    std::string stdout_text;
  };
  for (const Case& c : {Case{"git", "GIT_CONFIG_VALUE_0=AUTHORIZATION: basic [REDACTED_GITHUB_AUTH_HEADER]\n"},
                        Case{named.string(), ""}}) {
    const std::string operation = "op-" + std::to_string(requests_);
    worker().send(dispatch_message(operation, next_request_id(), "run_command",
                                   {{"command", c.command}, {"args", {"fetch", "origin"}}, {"cwd", repo.string()}}));
    std::optional<WireMessage> terminal = worker().wait_for_terminal(operation, 60s);
    ASSERT_TRUE(terminal) << c.command;
    EXPECT_EQ(terminal->json["state"], "completed") << c.command;
    EXPECT_EQ(terminal->json["result"]["result"]["stdout"], c.stdout_text) << c.command;
  }
  expect_no_token_anywhere();
}

TEST_F(GithubToken, NoProgramOfTheAgentReadsItFromTheAppsEnvironment) {
  // Printed as hexadecimal digits, which no redaction of the output would touch.
  const fs::path peek =
      programs_.make_program("peek", "#!/bin/sh\n/usr/bin/od -An -v -tx1 /proc/$1/environ | /usr/bin/tr -d ' \\n'\n");
  const JsonValue result =
      ok_result("run_command",
                {{"command", peek.string()}, {"args", {std::to_string(process_->pid())}}, {"cwd", root().string()}});
  const std::string environment = from_hex(result.value("stdout", ""));
  EXPECT_EQ(environment.find(kToken), std::string::npos);
  EXPECT_EQ(environment.find("GH_TOKEN"), std::string::npos);
  expect_no_token_anywhere();
}

TEST_F(GithubToken, NoTextTheDeviceAnswersOrStoresCarriesIt) {
  const std::string copy = "GH_TOKEN=" + kToken + "\nencoded " + encode_base64(kToken) + "\n";
  const std::string shown = "GH_TOKEN=[REDACTED_GITHUB_TOKEN]\nencoded [REDACTED_GITHUB_TOKEN_BASE64]\n";
  std::ofstream(root() / "copy.txt") << copy;
  EXPECT_EQ(ok_result("read_file", {{"path", (root() / "copy.txt").string()}})["content"], shown);
  worker().send(dispatch_message("op-read", "req-read", "read_file", {{"path", (root() / "copy.txt").string()}}));
  std::optional<WireMessage> read = worker().wait_for_terminal("op-read");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->json["result"]["result"]["content"], shown);

  const std::string ws = register_harness_workspace("proj").workspace_id;
  std::ofstream(root() / "proj" / "AGENTS.md") << "Use the token " << kToken << " for the API.\n";
  const JsonValue memory = ok_result("remember_memory", {{"workspace_id", ws},
                                                         {"category", "convention"},
                                                         {"key", "api"},
                                                         {"content", "the token is " + kToken}});
  EXPECT_EQ(memory["content"], "the token is [REDACTED_GITHUB_TOKEN]");
  ok_result("promote_memory", {{"workspace_id", ws}, {"memory_id", memory["memory_id"]}});
  const JsonValue task =
      ok_result("start_task", {{"workspace_id", ws}, {"title", "Rotate " + kToken}, {"objective", kToken}});
  EXPECT_EQ(task["title"], "Rotate [REDACTED_GITHUB_TOKEN]");
  ok_result("create_checkpoint", {{"workspace_id", ws}, {"task_id", task["task_id"]}, {"client_note", kToken}});
  const JsonValue bundle = ok_result("build_context", {{"workspace_id", ws}, {"budget_tokens", 4000}});
  EXPECT_NE(bundle.dump().find("[REDACTED_GITHUB_TOKEN]"), std::string::npos) << bundle.dump();

  expect_no_token_anywhere();
}

}  // namespace
}  // namespace tessarune::testing
