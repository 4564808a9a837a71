// The bridge token in a real Secret Service. These tests run through
// tests/support/with-keyring.sh, which starts a private session bus with a fresh
// gnome-keyring; anywhere else they are skipped, so that a developer's own
// keyring is never touched.

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "platform/credential_store.h"
#include "platform/uuid.h"
#include "state/bridge_token.h"
#include "support/scoped_env.h"

// Sanitizer rules for GLib, which is not built with the sanitizers: ThreadSanitizer
// cannot see its own locks, and it keeps per-type data of the D-Bus item proxies
// that the item listing below makes for the whole process. Leak rules need the
// full unwinder to see through GLib's frames.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libsecret-1.so.0\n";
}
extern "C" const char* __lsan_default_suppressions() { return "leak:secret_item_new_for_dbus_path\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace tessarune {
namespace {

bool in_private_session() {
  const char* flag = std::getenv("TESSARUNE_PRIVATE_SECRET_SERVICE");
  return flag != nullptr && std::string(flag) == "1";
}

// What the Secret Service holds for one account: each item's label and secret.
struct StoredItem {
  std::string label;
  std::string secret;
  std::string service;
};

std::vector<StoredItem> stored_items(const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GError* error = nullptr;
  GList* found = secret_password_searchv_sync(
      nullptr, attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
  g_hash_table_unref(attributes);
  std::vector<StoredItem> items;
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return items;
  }
  for (GList* l = found; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretRetrievable*>(l->data);
    StoredItem stored;
    gchar* label = secret_retrievable_get_label(item);
    stored.label = label;
    g_free(label);
    GHashTable* item_attributes = secret_retrievable_get_attributes(item);
    auto* service = static_cast<const char*>(g_hash_table_lookup(item_attributes, "service"));
    stored.service = service ? service : "";
    g_hash_table_unref(item_attributes);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
    if (value != nullptr) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      stored.secret.assign(bytes, length);
      secret_value_unref(value);
    }
    items.push_back(std::move(stored));
  }
  g_list_free_full(found, g_object_unref);
  return items;
}

class SecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_session())
      GTEST_SKIP() << "needs a private Secret Service: run through tests/support/with-keyring.sh";
  }
  test::ScopedUserFolders folders;  // the legacy token file's folder
  SharedCredentialStore store = make_secret_service_store();
  std::string device = random_uuid_v4().value();
};

TEST_F(SecretServiceTest, TokenRoundTripsUnderServiceAndDeviceId) {
  const std::string token = "tok-\xc3\xbc-123";  // UTF-8 text
  ASSERT_TRUE(store_bridge_token(*store, device, "first"));
  auto stored = store_bridge_token(*store, device, token);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(read_bridge_token(*store, device), token);

  auto items = stored_items(device);
  ASSERT_EQ(items.size(), 1u) << "storing again replaces the entry";
  EXPECT_EQ(items[0].label, device + ".tessarune");
  EXPECT_EQ(items[0].service, "tessarune");
  EXPECT_EQ(items[0].secret, token);
  EXPECT_EQ(read_bridge_token(*store, random_uuid_v4().value()), std::nullopt) << "another device has none";
}

TEST_F(SecretServiceTest, AnEmptyTokenIsATokenAndDeletionRemovesIt) {
  ASSERT_TRUE(store_bridge_token(*store, device, ""));
  EXPECT_EQ(read_bridge_token(*store, device), "");

  test::write_text(folders.product_dir() / "auth.token", "tok-file");
  ::chmod((folders.product_dir() / "auth.token").c_str(), 0600);
  delete_bridge_token(*store, device);
  EXPECT_EQ(read_bridge_token(*store, device), std::nullopt);
  EXPECT_TRUE(stored_items(device).empty());
  delete_bridge_token(*store, device);  // nothing left: no effect
  EXPECT_EQ(store->delete_secret("tessarune", device).error(), "No matching entry found in secure storage");
}

TEST_F(SecretServiceTest, TheLegacyFileServesOnlyWhenTheStoreHasNoToken) {
  test::write_text(folders.product_dir() / "auth.token", "tok-file\n");
  ::chmod((folders.product_dir() / "auth.token").c_str(), 0600);
  EXPECT_EQ(read_bridge_token(*store, device), "tok-file");
  ASSERT_TRUE(store_bridge_token(*store, device, "tok-store"));
  EXPECT_EQ(read_bridge_token(*store, device), "tok-store");
  delete_bridge_token(*store, device);
}

// With no session bus to reach, the failures say so. Run in a child process, since
// a process keeps the first session-bus connection it makes.
TEST(SecretServiceUnreachable, FailuresNameTheStore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessarune-test-bus", 1);
        ::unsetenv("DISPLAY");
        auto store = make_secret_service_store();
        auto read = store->read_secret("tessarune", "device");
        auto written = store->write_secret("tessarune", "device", "device.tessarune", "tok");
        const std::string prefix = "Couldn't access platform secure storage: ";
        bool named = !read && read.error().starts_with(prefix) && !written && written.error().starts_with(prefix);
        std::fprintf(stderr, "%s | %s\n", read ? "read" : read.error().c_str(),
                     written ? "written" : written.error().c_str());
        std::exit(named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Couldn't access platform secure storage: ");
}

}  // namespace
}  // namespace tessarune
