// Every credential form the harness recognises, quoted by the agent in a memory (on
// the durable road, so that its result snapshot is stored too), a task, a checkpoint
// note and a workspace's instruction document, is stored nowhere and comes back in no
// context bundle: GitHub's OAuth, user-to-server, server-to-server, refresh and
// fine-grained tokens beside the classic one, and a private key.

#include <fstream>
#include <iterator>

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

// The secret part of each form: what must never be found again.
const std::vector<std::string> kSecretParts = {
    "oauthSecret0001",    "userToServer0001",  "serverToServer0001",          "refreshSecret0001",
    "FineGrained0001_ab", "classicSecret0001", "MIIEpAIBAAKCAQEAkeyBody0001", "keyBodyLine0002"};
const std::string kCredentials =
    "gho_oauthSecret0001 ghu_userToServer0001 ghs_serverToServer0001 "
    "ghr_refreshSecret0001 github_pat_FineGrained0001_ab ghp_classicSecret0001\n"
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEAkeyBody0001\nkeyBodyLine0002\n"
    "-----END RSA PRIVATE KEY-----\n";

std::string file_bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CredentialForms : public ConnectedDevice {
 protected:
  void SetUp() override {
    ConnectedDevice::SetUp();
    if (IsSkipped()) return;
    start_connected();
    for (const char* capability :
         {"remember_memory", "promote_memory", "start_task", "create_checkpoint", "build_context"})
      set_capability_policy(capability, "allow");
  }

  static void expect_no_secret(const std::string& text, const std::string& where) {
    for (const std::string& part : kSecretParts)
      EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << where;
  }
};

TEST_F(CredentialForms, EachFormIsStoredNowhereAndReturnedInNoBundle) {
  const WorkspaceRecord workspace = register_harness_workspace("proj");
  const std::string& ws = workspace.workspace_id;
  std::ofstream(work_dir() / "root" / "proj" / "AGENTS.md") << "Deploy keys:\n" << kCredentials;

  worker().send(dispatch_message(
      "op-remember", "req-remember", "remember_memory",
      {{"workspace_id", ws}, {"category", "convention"}, {"key", "keys"}, {"content", "the keys: " + kCredentials}}));
  std::optional<WireMessage> remembered = worker().wait_for_terminal("op-remember");
  ASSERT_TRUE(remembered);
  ASSERT_EQ(remembered->json["state"], "completed") << remembered->text;
  const JsonValue promoted = ok_result(
      "promote_memory", {{"workspace_id", ws}, {"memory_id", remembered->json["result"]["result"]["memory_id"]}});
  EXPECT_EQ(promoted["content"],
            "the keys: [REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED]\n[REDACTED]");
  const JsonValue task =
      ok_result("start_task", {{"workspace_id", ws}, {"title", "Rotate"}, {"objective", "rotate " + kCredentials}});
  ok_result("create_checkpoint", {{"workspace_id", ws}, {"task_id", task["task_id"]}, {"client_note", kCredentials}});
  const JsonValue bundle = ok_result("build_context", {{"workspace_id", ws}, {"budget_tokens", 4000}});
  EXPECT_NE(bundle.dump().find("[REDACTED]"), std::string::npos) << bundle.dump();
  expect_no_secret(bundle.dump(), "the context bundle");

  for (const WireMessage& message : worker().messages()) expect_no_secret(message.text, "a Worker message");
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(product_dir()))
    if (entry.is_regular_file()) expect_no_secret(file_bytes_of(entry.path()), entry.path().string());
}

}  // namespace
}  // namespace tessarune::testing
