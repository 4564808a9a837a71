// The record of which Worker issued the bridge token: kept beside the settings for one
// device, private to the user, replaced by a sign-in, never by the binding of an older
// token, removed with the token.

#include "state/bridge_token_origin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "state/bridge_token.h"
#include "support/memory_credential_store.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(BridgeTokenOrigin, RecordedForItsDeviceAndReplacedOnlyBySignIn) {
  test::ScopedUserFolders folders;
  EXPECT_EQ(read_token_origin(kAccount), std::nullopt);
  ASSERT_TRUE(record_token_origin(kAccount, "https://worker.example"));
  EXPECT_EQ(read_token_origin(kAccount), "https://worker.example");
  EXPECT_EQ(read_token_origin("another-device"), std::nullopt);
  struct stat status {};
  ASSERT_EQ(::stat((folders.product_dir() / "token_origin.json").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // An older token bound on its first connection leaves a sign-in's record alone.
  EXPECT_EQ(record_token_origin_if_absent(kAccount, "http://127.0.0.1:9"), false);
  EXPECT_EQ(read_token_origin(kAccount), "https://worker.example");
  ASSERT_TRUE(record_token_origin(kAccount, "https://other.example"));
  EXPECT_EQ(read_token_origin(kAccount), "https://other.example");

  // Signing out removes it with the token.
  test::MemoryCredentialStore store;
  delete_bridge_token(store, kAccount);
  EXPECT_EQ(read_token_origin(kAccount), std::nullopt);
  EXPECT_EQ(record_token_origin_if_absent(kAccount, "http://127.0.0.1:9"), true);
  EXPECT_EQ(read_token_origin(kAccount), "http://127.0.0.1:9");
}

TEST(BridgeTokenOrigin, AFileThatIsNoSuchRecordIsNoRecord) {
  test::ScopedUserFolders folders;
  const fs::path file = folders.product_dir() / "token_origin.json";
  const std::string account = kAccount;
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "https://worker.example"},
      {"no object", R"(["https://worker.example"])"},
      {"no origin", R"({"account":")" + account + R"("})"},
      {"an origin that is no text", R"({"account":")" + account + R"(","origin":1})"},
      {"larger than any record", R"({"account":")" + account + R"(","origin":")" + std::string(5000, 'a') + R"("})"},
  };
  for (const auto& [name, content] : cases) {
    test::write_text(file, content);
    EXPECT_EQ(read_token_origin(kAccount), std::nullopt) << name;
  }
  // A link is not followed.
  fs::remove(file);
  const fs::path elsewhere = folders.home() / "record.json";
  test::write_text(elsewhere, R"({"account":")" + account + R"(","origin":"https://worker.example"})");
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(read_token_origin(kAccount), std::nullopt);
}

TEST(BridgeTokenOrigin, WithoutAUserFolderNothingIsRecorded) {
  test::ScopedNoUserFolders no_folders;
  EXPECT_EQ(record_token_origin(kAccount, "https://worker.example").error(), "No config directory");
  EXPECT_EQ(read_token_origin(kAccount), std::nullopt);
}

}  // namespace
}  // namespace tessarune
