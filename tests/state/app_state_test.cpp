// The connection states, the stop signal, the session grants, the reconcile list
// and the broken-lock policy of the application state.

#include "state/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "permissions/session_grants.h"
#include "state/state_test_support.h"
#include "support/scoped_env.h"

namespace tessarune {
namespace {

using test::bare_state;
using test::MemoryCredentialStore;
using CS = ConnectionState;

class AppStateTest : public ::testing::Test {
 protected:
  test::ScopedUserFolders folders;  // the snapshot looks for a legacy token file
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  AppState state = bare_state(store, folders.history_dir());

  std::pair<CS, std::optional<std::string>> connection() {
    BridgeState snapshot = snapshot_app_state(state);
    return {snapshot.connection_state, snapshot.last_error};
  }
};

TEST_F(AppStateTest, ConnectionStateMoves) {
  enum class Event { begin_connecting, request_disconnect, clear_connection_state };
  struct Case {
    CS from;
    Event event;
    CS to;
    std::optional<std::string> last_error;
    std::optional<std::string> failure;
  };
  const std::string busy(kAlreadyConnecting);
  const Case cases[] = {
      {CS::disconnected, Event::begin_connecting, CS::connecting, std::nullopt, std::nullopt},
      {CS::error, Event::begin_connecting, CS::connecting, std::nullopt, std::nullopt},
      {CS::connecting, Event::begin_connecting, CS::connecting, "boom", busy},
      {CS::connected, Event::begin_connecting, CS::connected, "boom", busy},
      {CS::reconnecting, Event::begin_connecting, CS::reconnecting, "boom", busy},
      {CS::connected, Event::request_disconnect, CS::disconnected, std::nullopt, std::nullopt},
      {CS::error, Event::request_disconnect, CS::disconnected, std::nullopt, std::nullopt},
      {CS::reconnecting, Event::clear_connection_state, CS::disconnected, "boom", std::nullopt},
      {CS::connected, Event::clear_connection_state, CS::disconnected, "boom", std::nullopt},
      {CS::error, Event::clear_connection_state, CS::error, "boom", std::nullopt},
  };
  for (const Case& c : cases) {
    set_connection_state(state, c.from, "boom");
    std::optional<std::string> failure;
    switch (c.event) {
      case Event::begin_connecting:
        if (auto begun = begin_connecting(state); !begun) failure = begun.error();
        break;
      case Event::request_disconnect: request_disconnect(state); break;
      case Event::clear_connection_state: clear_connection_state(state); break;
    }
    std::string label = std::string(connection_state_text(c.from)) + " " + std::to_string(static_cast<int>(c.event));
    EXPECT_EQ(failure, c.failure) << label;
    EXPECT_EQ(connection(), std::make_pair(c.to, c.last_error)) << label;
  }
  set_connection_state(state, CS::connected, std::nullopt);
  EXPECT_EQ(connection(), std::make_pair(CS::connected, std::optional<std::string>()));
}

TEST_F(AppStateTest, StopSignalLivesFromBeginConnectingToTheEnd) {
  auto first = begin_connecting(state);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->stop.stop_requested());
  EXPECT_EQ(begin_connecting(state).error(), kAlreadyConnecting);
  EXPECT_FALSE(first->stop.stop_requested()) << "a refused start leaves the running signal alone";

  set_connection_state(state, CS::error, "boom");
  auto second = begin_connecting(state);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->stop.stop_requested()) << "replacing the sending side ends the earlier signal";
  EXPECT_FALSE(second->stop.stop_requested());

  request_disconnect(state);
  EXPECT_TRUE(second->stop.wait_for(std::chrono::seconds(0)));

  auto third = begin_connecting(state);
  ASSERT_TRUE(third);
  clear_connection_state(state);
  EXPECT_TRUE(third->stop.stop_requested());
  request_disconnect(state);  // nothing left to stop
}

TEST_F(AppStateTest, DisconnectingCancelsPendingApprovalsAndDropsGrants) {
  for (auto end : {&request_disconnect, &clear_connection_state}) {
    auto registered = register_approval_request(*state.approvals, Capability::write_file, "/w/a", GrantScope::device(),
                                                "req", "octocat", {});
    ASSERT_TRUE(registered);
    add_session_grant(state, *create_session_grant(Capability::read_file, GrantScope::device()));
    ASSERT_EQ(snapshot_app_state(state).pending_approvals.size(), 1u);
    end(state);
    std::optional<ApprovalDecision> answer;
    EXPECT_EQ(registered->receiver.wait_for(std::chrono::seconds(0), answer), OneShotStatus::closed);
    EXPECT_TRUE(snapshot_app_state(state).pending_approvals.empty());
    EXPECT_TRUE(session_grants(state).empty());
  }
}

SessionGrant grant(const char* id, Capability capability, GrantScope scope) {
  SessionGrant made;
  made.id = id;
  made.capability = capability;
  made.scope = std::move(scope);
  return made;
}

std::vector<std::string> grant_ids(const AppState& state) {
  std::vector<std::string> ids;
  for (const SessionGrant& held : session_grants(state)) ids.push_back(held.id);
  return ids;
}

TEST_F(AppStateTest, AGrantReplacesThoseOfTheSameCapabilityAndScope) {
  using C = Capability;
  struct Case {
    const char* name;
    SessionGrant earlier;
    SessionGrant later;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"trailing separator", grant("a", C::create_file, GrantScope::directory("/w/d")),
       grant("b", C::create_file, GrantScope::directory("/w/d/")), {"b"}},
      {"doubled separator and dot", grant("a", C::run_command, GrantScope::filesystem_root("/w//d/./e")),
       grant("b", C::run_command, GrantScope::filesystem_root("/w/d/e")), {"b"}},
      {"same device scope", grant("a", C::get_device_info, GrantScope::device()),
       grant("b", C::get_device_info, GrantScope::device()), {"b"}},
      {"device and directory", grant("a", C::create_file, GrantScope::device()),
       grant("b", C::create_file, GrantScope::directory("/w/d")), {"a", "b"}},
      {"other path", grant("a", C::write_file, GrantScope::exact_path("/w/a")),
       grant("b", C::write_file, GrantScope::exact_path("/w/b")), {"a", "b"}},
      {"other capability", grant("a", C::write_file, GrantScope::exact_path("/w/a")),
       grant("b", C::patch_file, GrantScope::exact_path("/w/a")), {"a", "b"}},
      {"other kind, same path", grant("a", C::run_command, GrantScope::directory("/w")),
       grant("b", C::run_command, GrantScope::filesystem_root("/w")), {"a", "b"}},
      {"parent is not the same path", grant("a", C::create_file, GrantScope::directory("/w/d")),
       grant("b", C::create_file, GrantScope::directory("/w")), {"a", "b"}},
  };
  for (const Case& c : cases) {
    clear_session_grants(state);
    add_session_grant(state, grant("first", C::list_directory, GrantScope::device()));
    add_session_grant(state, c.earlier);
    add_session_grant(state, c.later);
    std::vector<std::string> expected{"first"};
    expected.insert(expected.end(), c.kept.begin(), c.kept.end());
    EXPECT_EQ(grant_ids(state), expected) << c.name;
  }
}

TEST_F(AppStateTest, RemovingGrantsById) {
  add_session_grant(state, grant("a", Capability::read_file, GrantScope::device()));
  add_session_grant(state, grant("b", Capability::stat_file, GrantScope::device()));
  EXPECT_FALSE(remove_session_grant(state, "unknown"));
  EXPECT_FALSE(remove_session_grant(state, "A"));
  EXPECT_EQ(grant_ids(state), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(remove_session_grant(state, "a"));
  EXPECT_EQ(grant_ids(state), (std::vector<std::string>{"b"}));
  clear_session_grants(state);
  EXPECT_TRUE(grant_ids(state).empty());
}

TEST_F(AppStateTest, AGrantOnAPathThatIsNoUtf8NeverBreaksTheSnapshot) {
  add_session_grant(state, grant("a", Capability::read_file, GrantScope::filesystem_root("/r\xFF")));
  BridgeState snapshot = snapshot_app_state(state);
  EXPECT_EQ(snapshot.session_grants.at(0).scope.path.native(), "/r\xEF\xBF\xBD");
  EXPECT_TRUE(serialize_bridge_state(snapshot));
  EXPECT_EQ(session_grants(state).at(0).scope.path.native(), "/r\xFF");  // the held grant is kept exact
}

TEST_F(AppStateTest, ConcurrentCallersShareOneConsistentState) {
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        switch ((i + t) % 5) {
          case 0:
            if (auto begun = begin_connecting(state)) (void)begun->stop.stop_requested();
            break;
          case 1: request_disconnect(state); break;
          case 2: add_session_grant(state, grant("g", Capability::read_file, GrantScope::device())); break;
          case 3: (void)snapshot_app_state(state); break;
          default:
            clear_connection_state(state);
            set_connection_state(state, CS::connected, std::nullopt);
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_LE(session_grants(state).size(), 1u) << "grants of one capability and scope replace each other";
  request_disconnect(state);
  EXPECT_EQ(connection(), std::make_pair(CS::disconnected, std::optional<std::string>()));
}

TEST_F(AppStateTest, SnapshotsAreNumberedInTheOrderOfTheStateTheyShow) {
  BridgeState first = snapshot_app_state(state);
  EXPECT_GE(first.sequence, 1u);
  EXPECT_EQ(snapshot_app_state(state).sequence, first.sequence + 1);

  // One thread adds grants while others take snapshots: by number, the snapshots
  // never show fewer grants than an earlier one.
  constexpr int kGrants = 200;
  std::vector<std::pair<std::uint64_t, std::size_t>> seen[3];
  std::thread writer([&] {
    for (int i = 0; i < kGrants; ++i) {
      add_session_grant(state, grant(("g" + std::to_string(i)).c_str(), Capability::read_file,
                                     GrantScope::directory("/w/" + std::to_string(i))));
    }
  });
  std::vector<std::thread> readers;
  for (auto& list : seen) {
    readers.emplace_back([&] {
      for (std::size_t shown = 0; shown < kGrants;) {
        BridgeState snapshot = snapshot_app_state(state);
        shown = snapshot.session_grants.size();
        list.emplace_back(snapshot.sequence, shown);
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  std::vector<std::pair<std::uint64_t, std::size_t>> all;
  for (const auto& list : seen) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 1; i < all.size(); ++i) {
    ASSERT_LT(all[i - 1].first, all[i].first) << "each number is given once";
    ASSERT_LE(all[i - 1].second, all[i].second) << "snapshot " << all[i].first;
  }
}

TEST_F(AppStateTest, ReconcileOperationsAreTakenOnce) {
  OperationRecord recovered;
  recovered.operation_id = "op-1";
  recovered.state = OperationState::interrupted;
  AppState with_list = bare_state(store, folders.history_dir(), {recovered});
  AppState copy = with_list;  // copies share the list
  EXPECT_EQ(take_reconcile_operations(copy), std::vector<OperationRecord>{recovered});
  EXPECT_TRUE(take_reconcile_operations(with_list).empty());
  EXPECT_TRUE(take_reconcile_operations(copy).empty());

  AppState poisoned = bare_state(store, folders.history_dir(), {recovered});
  test::poison(*poisoned.reconcile_operations);
  EXPECT_TRUE(take_reconcile_operations(poisoned).empty());
}

TEST_F(AppStateTest, UnsentReconcileOperationsGoBackToTheFrontInOrder) {
  auto record = [](std::string id) {
    OperationRecord r;
    r.operation_id = std::move(id);
    return r;
  };
  AppState with_list = bare_state(store, folders.history_dir(), {record("c")});
  restore_reconcile_operations(with_list, {record("a"), record("b")});
  std::vector<std::string> ids;
  for (const auto& r : take_reconcile_operations(with_list)) ids.push_back(r.operation_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(AppStateTest, AnOlderConnectionsWritesChangeNothing) {
  auto first = begin_connecting(state);
  ASSERT_TRUE(first);
  request_disconnect(state);
  auto second = begin_connecting(state);
  ASSERT_TRUE(second);
  EXPECT_GT(second->generation, first->generation);
  auto registered = register_approval_request(*state.approvals, Capability::write_file, "/w/a", GrantScope::device(),
                                              "req", "octocat", {});
  ASSERT_TRUE(registered);

  set_connection_state_of(state, first->generation, CS::reconnecting, "old failure");
  clear_connection_state_of(state, first->generation);
  EXPECT_EQ(connection(), std::make_pair(CS::connecting, std::optional<std::string>()));
  EXPECT_FALSE(second->stop.stop_requested());
  EXPECT_EQ(snapshot_app_state(state).pending_approvals.size(), 1u) << "the new connection's approval stays";

  set_connection_state_of(state, second->generation, CS::connected, std::nullopt);
  EXPECT_EQ(connection().first, CS::connected);
  clear_connection_state_of(state, second->generation);
  EXPECT_EQ(connection().first, CS::disconnected);
  EXPECT_TRUE(second->stop.stop_requested());
  EXPECT_TRUE(snapshot_app_state(state).pending_approvals.empty());
}

TEST_F(AppStateTest, ABrokenDataLockIsSkippedOrReportedNeverFatalButForTheReaders) {
  auto registered = register_approval_request(*state.approvals, Capability::write_file, "/w/a", GrantScope::device(),
                                              "req", "octocat", {});
  ASSERT_TRUE(registered);
  test::poison(*state.data);
  const std::string unavailable(kAppStateUnavailable);
  EXPECT_EQ(begin_connecting(state).error(), unavailable);
  EXPECT_EQ(update_worker_settings(state, "https://w", "n").error(), unavailable);
  EXPECT_EQ(update_github_login(state, "octocat").error(), unavailable);
  EXPECT_EQ(clear_github_login(state).error(), unavailable);
  EXPECT_EQ(add_allowed_root_to_settings(state, "/w").error(), unavailable);
  EXPECT_EQ(remove_allowed_root_from_settings(state, "/w").error(), unavailable);
  EXPECT_EQ(update_permission_policy(state, Capability::read_file, PermissionPolicy::deny).error(), unavailable);
  EXPECT_FALSE(remove_session_grant(state, "a"));
  add_session_grant(state, grant("a", Capability::read_file, GrantScope::device()));
  clear_session_grants(state);
  set_connection_state(state, CS::connected, std::nullopt);
  clear_connection_state(state);
  request_disconnect(state);
  EXPECT_TRUE(list_pending_approvals(*state.approvals).empty()) << "the approval registry is still reset";
  EXPECT_TRUE(harness_db_handle(state).error() == "no database in this test");
  EXPECT_TRUE(coordinator_handle(state).error() == "no database in this test");
}

TEST_F(AppStateTest, ABrokenDataLockStopsTheThreeReaders) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::poison(*state.data);
  // The dying child removes its scratch folder first: it gets no chance to clean up.
  auto in_child = [&](auto&& reader) {
    std::filesystem::remove_all(folders.home().parent_path());
    reader();
  };
  EXPECT_DEATH(in_child([&] { current_config(state); }), "^app state poisoned\n");
  EXPECT_DEATH(in_child([&] { session_grants(state); }), "^app state poisoned\n");
  EXPECT_DEATH(in_child([&] { snapshot_app_state(state); }), "^app state poisoned\n");
}

}  // namespace
}  // namespace tessarune
