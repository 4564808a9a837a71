#include "state/bridge_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "support/memory_credential_store.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::MemoryCredentialStore;
using test::ScopedNoUserFolders;
using test::ScopedUserFolders;
using test::write_text;

constexpr const char* kDevice = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A legacy token file as an earlier version left it: private to the user.
void write_legacy_token(const ScopedUserFolders& folders, std::string_view content, mode_t mode = 0600) {
  fs::path file = folders.product_dir() / "auth.token";
  write_text(file, content);
  ::chmod(file.c_str(), mode);
}

TEST(BridgeToken, StoreFirstThenTheLegacyFileThenNone) {
  ScopedUserFolders folders;
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // in the credential store
    bool store_unreachable;
    std::optional<std::string> legacy;  // content of "auth.token"
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"store only", "tok-store", false, std::nullopt, "tok-store"},
      {"store wins over the file", "tok-store", false, "tok-file", "tok-store"},
      {"stored empty text is a token", "", false, "tok-file", ""},
      {"stored text is not trimmed", " tok \n", false, std::nullopt, " tok \n"},
      {"file when the store has none", std::nullopt, false, "tok-file", "tok-file"},
      {"file when the store is unreachable", "tok-store", true, "tok-file", "tok-file"},
      {"file trimmed", std::nullopt, false, "tok-file\n", "tok-file"},
      {"file trimmed of Unicode blanks", std::nullopt, false, "\xe2\x80\x83 tok\t\r\n", "tok"},
      {"file of a line break only", std::nullopt, false, "\n", std::nullopt},
      {"empty file", std::nullopt, false, "", std::nullopt},
      {"file not UTF-8", std::nullopt, false, "tok\xff", std::nullopt},
      {"file of the largest size", std::nullopt, false, std::string(4096, 'a'), std::string(4096, 'a')},
      {"file larger than any token", std::nullopt, false, std::string(4097, 'a'), std::nullopt},
      {"file far larger", std::nullopt, false, std::string(1 << 20, 'a') + "\n", std::nullopt},
      {"token with a line break inside", std::nullopt, false, "tok\nX-Injected: 1", std::nullopt},
      {"token with a NUL", std::nullopt, false, std::string("tok\0en", 6), std::nullopt},
      {"token with DEL", std::nullopt, false, "tok\x7f", std::nullopt},
      {"token with a tab inside", std::nullopt, false, "to\tk", std::nullopt},
      {"nothing anywhere", std::nullopt, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    MemoryCredentialStore store;
    if (c.stored) {
      ASSERT_TRUE(store_bridge_token(store, kDevice, *c.stored));
    }
    store.set_unreachable(c.store_unreachable);
    fs::remove_all(folders.product_dir());
    if (c.legacy) write_legacy_token(folders, *c.legacy);
    EXPECT_EQ(read_bridge_token(store, kDevice), c.expected) << c.name;
  }
}

TEST(BridgeToken, TheTokenBelongsToOneDeviceId) {
  ScopedUserFolders folders;
  MemoryCredentialStore store;
  ASSERT_TRUE(store_bridge_token(store, kDevice, "tok"));
  EXPECT_EQ(read_bridge_token(store, "another-device"), std::nullopt);
  EXPECT_EQ(read_bridge_token(store, ""), std::nullopt) << "an empty account names no entry";
  auto entries = store.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, std::make_pair(std::string("tessarune"), std::string(kDevice)));
  EXPECT_EQ(entries.begin()->second.label, std::string(kDevice) + ".tessarune");
  EXPECT_EQ(entries.begin()->second.secret, "tok");
}

TEST(BridgeToken, LegacyFileCountsOnlyWhenPrivateToTheUser) {
  ScopedUserFolders folders;
  MemoryCredentialStore store;
  const fs::path file = folders.product_dir() / "auth.token";
  write_text(folders.home() / "elsewhere.token", "tok-elsewhere");
  ::chmod((folders.home() / "elsewhere.token").c_str(), 0600);
  struct Case {
    const char* name;
    std::function<void()> make;
    bool counts;
  };
  const Case cases[] = {
      {"mode 0600", [&] { write_legacy_token(folders, "tok", 0600); }, true},
      {"mode 0400", [&] { write_legacy_token(folders, "tok", 0400); }, true},
      {"readable by group", [&] { write_legacy_token(folders, "tok", 0640); }, false},
      {"readable by others", [&] { write_legacy_token(folders, "tok", 0604); }, false},
      {"writable by others", [&] { write_legacy_token(folders, "tok", 0602); }, false},
      {"a link to a private file", [&] { fs::create_symlink(folders.home() / "elsewhere.token", file); }, false},
      {"a folder", [&] { fs::create_directories(file); }, false},
      {"a pipe", [&] { ::mkfifo(file.c_str(), 0600); }, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(folders.product_dir());
    fs::create_directories(folders.product_dir());
    c.make();
    EXPECT_EQ(read_bridge_token(store, kDevice).has_value(), c.counts) << c.name;
  }
  if (::geteuid() == 0) {
    fs::remove_all(folders.product_dir());
    write_legacy_token(folders, "tok");
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(read_bridge_token(store, kDevice), std::nullopt) << "owned by another user";
  }
}

TEST(BridgeToken, DeleteRemovesBothAndFindingNothingIsFine) {
  ScopedUserFolders folders;
  MemoryCredentialStore store;
  ASSERT_TRUE(store_bridge_token(store, kDevice, "tok-store"));
  write_legacy_token(folders, "tok-file");
  delete_bridge_token(store, kDevice);
  EXPECT_EQ(read_bridge_token(store, kDevice), std::nullopt);
  EXPECT_FALSE(fs::exists(folders.product_dir() / "auth.token"));
  EXPECT_TRUE(store.entries().empty());
  delete_bridge_token(store, kDevice);  // nothing left: no effect

  // The legacy file goes even when the store cannot be reached.
  write_legacy_token(folders, "tok-file");
  store.set_unreachable(true);
  delete_bridge_token(store, kDevice);
  EXPECT_FALSE(fs::exists(folders.product_dir() / "auth.token"));
}

TEST(BridgeToken, StoringPassesTheStoreFailureOnAndLeavesTheLegacyFile) {
  ScopedUserFolders folders;
  MemoryCredentialStore store;
  write_legacy_token(folders, "tok-file");
  store.set_unreachable(true);
  EXPECT_EQ(store_bridge_token(store, kDevice, "tok").error(), MemoryCredentialStore::kUnreachable);
  store.set_unreachable(false);
  ASSERT_TRUE(store_bridge_token(store, kDevice, "tok"));
  EXPECT_EQ(test::read_text(folders.product_dir() / "auth.token"), "tok-file");
  EXPECT_FALSE(store_bridge_token(store, "", "tok")) << "an empty account names no entry";
}

TEST(BridgeToken, WithoutAUserFolderOnlyTheStoreCounts) {
  ScopedNoUserFolders none;
  MemoryCredentialStore store;
  EXPECT_EQ(read_bridge_token(store, kDevice), std::nullopt);
  ASSERT_TRUE(store_bridge_token(store, kDevice, "tok"));
  EXPECT_EQ(read_bridge_token(store, kDevice), "tok");
  delete_bridge_token(store, kDevice);
  EXPECT_EQ(read_bridge_token(store, kDevice), std::nullopt);
}

}  // namespace
}  // namespace tessarune
