/*
 * Drives create_app_state with empty user folders, with no user folder, with a database path that
 * cannot be opened and with settings already on disk. Each test sets up the folders first, because
 * the state reads and creates its files while it is being built, and then looks at the result
 * through the state's accessors. The database, the operation store and the coordinator hold either
 * a value or an error text, so a failure in them leaves the settings, the history and the snapshot
 * usable.
 */
#include "state/create_app_state.h"

#include <gtest/gtest.h>

#include "state/state_test_support.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

namespace fs = std::filesystem;
using test::MemoryCredentialStore;
using test::read_text;

TEST(CreateAppState, FirstStartOpensTheDatabaseAndSavesNoSettings) {
  test::ScopedUserFolders folders;
  AppState state = create_app_state(std::make_shared<MemoryCredentialStore>());
  auto db = harness_db_handle(state);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(db->path, folders.product_dir() / "harness.db");
  ASSERT_TRUE(state.operation_store) << state.operation_store.error();
  auto coordinator = coordinator_handle(state);
  ASSERT_TRUE(coordinator) << coordinator.error();
  EXPECT_EQ((*coordinator)->store(), *state.operation_store) << "the coordinator shares the operations store";
  EXPECT_TRUE(take_reconcile_operations(state).empty());

  EXPECT_EQ(*state.history_dir, folders.history_dir());
  EXPECT_EQ(read_text(folders.history_dir() / "index.json"), "[]");
  EXPECT_FALSE(fs::exists(folders.product_dir() / "config.json")) << "the defaults are not saved";

  BridgeState snapshot = snapshot_app_state(state);
  EXPECT_EQ(snapshot.connection_state, ConnectionState::disconnected);
  EXPECT_EQ(snapshot.last_error, std::nullopt);
  EXPECT_FALSE(snapshot.authenticated);
  const std::string device_id = current_config(state).device_id;
  EXPECT_EQ(current_config(state).device_id, device_id) << "the device id holds for the whole run";
  AppState next_start = create_app_state(std::make_shared<MemoryCredentialStore>());
  EXPECT_NE(current_config(next_start).device_id, device_id) << "a new one is drawn until the settings are saved";

  // The first change writes config.json, so the next start reads back the same device id and login
  // instead of drawing a new id.
  ASSERT_TRUE(update_github_login(state, "octocat"));
  AppState after_save = create_app_state(std::make_shared<MemoryCredentialStore>());
  EXPECT_EQ(current_config(after_save), current_config(state));
}

TEST(CreateAppState, WithoutAUserFolderTheStateStillBuilds) {
  test::ScopedNoUserFolders none;
  AppState state = create_app_state(std::make_shared<MemoryCredentialStore>());
  const std::string unavailable = "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory";
  EXPECT_EQ(harness_db_handle(state).error(), unavailable);
  EXPECT_EQ(state.operation_store.error(), unavailable);
  // The coordinator needs the operation store, so it reports the same text when the store is not
  // there.
  EXPECT_EQ(coordinator_handle(state).error(), unavailable);
  EXPECT_TRUE(take_reconcile_operations(state).empty());
  // This fallback is a relative path, so where it leads depends on the working directory of the
  // process.
  EXPECT_EQ(*state.history_dir, fs::path(".config/tessarune/history"));

  // The error tells only that the save failed. The change is already held in memory, as the next
  // check shows, so a caller must not read it as "nothing changed".
  EXPECT_EQ(update_worker_settings(state, "https://w.example", "laptop").error(), "No config directory");
  EXPECT_EQ(current_config(state).worker_url, "https://w.example");
  EXPECT_FALSE(snapshot_app_state(state).authenticated);
}

TEST(CreateAppState, ADatabaseThatCannotOpenIsKeptAsItsText) {
  test::ScopedUserFolders folders;
  fs::create_directories(folders.product_dir() / "harness.db");  // a folder where the file belongs
  AppState state = create_app_state(std::make_shared<MemoryCredentialStore>());
  auto db = harness_db_handle(state);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().starts_with("DB_INIT_ERROR: ")) << db.error();
  ASSERT_FALSE(state.operation_store);
  EXPECT_TRUE(state.operation_store.error().starts_with("DB_INIT_ERROR: ")) << state.operation_store.error();
  EXPECT_EQ(coordinator_handle(state).error(), state.operation_store.error());
  EXPECT_EQ(coordinator_handle(state).error(), coordinator_handle(state).error()) << "the same text every time";
  EXPECT_TRUE(take_reconcile_operations(state).empty());
  EXPECT_EQ(read_text(folders.history_dir() / "index.json"), "[]") << "the rest of the state is built";
}

TEST(CreateAppState, SettingsOfAnEarlierRunAreLoaded) {
  test::ScopedUserFolders folders;
  AppConfig saved = make_default_app_config("saved-host", test::kTestDeviceId);
  saved.allowed_roots = {"/w"};
  test::write_text(folders.product_dir() / "config.json", serialize_app_config_pretty(saved));
  auto store = std::make_shared<MemoryCredentialStore>();
  // The token is filed under the device id in the saved file. It is found below only because that
  // id was loaded; a freshly drawn id would leave authenticated false.
  ASSERT_TRUE(store->write_secret("tessarune", test::kTestDeviceId, "label", "tok"));
  AppState state = create_app_state(store);
  EXPECT_EQ(current_config(state), saved);
  // A stored token is not enough for authenticated, which also needs a login.
  ASSERT_TRUE(update_github_login(state, "octocat"));
  EXPECT_TRUE(snapshot_app_state(state).authenticated);
}

}  // namespace
}  // namespace tessarune
