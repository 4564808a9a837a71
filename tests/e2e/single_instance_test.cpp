// One instance per data folder, end to end: a second start of the headless driver on
// the data folder of a running one ends at once with status 1 and says why, opening
// nothing (the running one keeps its pending approval, and the Worker sees one
// device), whatever is done to the lock file meanwhile; an instance that was killed
// leaves the folder to the next start; a start that cannot claim the folder for any
// other reason goes on without it, opening nothing in it, and its storage answers as
// without a data folder.

#include <map>

#include "e2e/connected_device.h"
#include "support/child_process.h"

namespace tessarune::testing {
namespace {

class SingleInstance : public ConnectedDevice {
 protected:
  struct Ended {
    std::optional<int> status;
    std::string standard_error;
  };
  // Another start of the driver on this data folder (its input empty), run to its end.
  Ended start_again() {
    const std::filesystem::path said = work_dir() / ("start-" + std::to_string(++starts_) + "-stderr.txt");
    Result<ChildProcess> child = ChildProcess::start(
        {headless_binary().string()},
        environment_with({"HOME=" + home().string(), "XDG_CONFIG_HOME=" + config_dir().string()}), said.string());
    if (!child) return {std::nullopt, child.error()};
    std::optional<int> status = child->wait(60s);
    return {status, test::read_text(said)};
  }

 private:
  int starts_ = 0;
};

TEST_F(SingleInstance, ASecondStartEndsAtOnceAndTheFirstKeepsItsPendingApproval) {
  start_connected();
  set_policy("ask");
  const std::size_t from = mark();
  worker().send(dispatch_message("op-1", "req-1", "get_device_info"));
  std::optional<JsonValue> approval = wait_for_pending_approval("req-1", from);
  ASSERT_TRUE(approval);

  Ended second = start_again();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.standard_error,
            "Another instance of Tessarune is running with the data folder '" + product_dir().string() + "'\n");
  EXPECT_EQ(worker_.connection_count(), 1u);

  // The running instance's operation is still waiting for the user, who allows it.
  EXPECT_EQ(state()["pending_approvals"].size(), 1u);
  ok_of(respond(*approval, "allow_once"));
  std::optional<WireMessage> terminal = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(terminal);
  EXPECT_EQ(terminal->json["state"], "completed") << terminal->text;
  EXPECT_EQ(process_->finish(), 0);
}

// The claim is the folder's own: a lock file removed or replaced by a folder under a
// running instance takes nothing from it.
TEST_F(SingleInstance, NothingDoneToTheLockFileLetsASecondStartIn) {
  const std::filesystem::path lock_file = product_dir() / "instance.lock";
  const struct {
    const char* done;
    std::function<void()> change;
  } cases[] = {
      {"removed", [&] { std::filesystem::remove(lock_file); }},
      {"replaced by a folder",
       [&] {
         std::filesystem::remove(lock_file);
         std::filesystem::create_directory(lock_file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    HeadlessProcess& first = start();
    ok_of(first.call("get_state"));
    ASSERT_TRUE(std::filesystem::is_regular_file(lock_file));
    c.change();
    Ended second = start_again();
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.standard_error,
              "Another instance of Tessarune is running with the data folder '" + product_dir().string() + "'\n");
    ok_of(first.call("get_state"));
    EXPECT_EQ(first.finish(), 0);
  }
  std::filesystem::remove(lock_file);
}

// The names in the folder, each file's with its size and a digest of its content.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> contents;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    const std::string content = entry.is_regular_file() ? test::read_text(entry.path()) : std::string();
    contents[entry.path().lexically_relative(folder).string()] =
        std::to_string(content.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(content));
  }
  return contents;
}

// A data folder that cannot be claimed (a file where the configuration folder goes, a
// read-only mount, a folder where the lock file goes) keeps no start from going on:
// the page is answered, nothing in the folder is read or written (the earlier start's
// change history is not shown), and the storage answers as without a data folder.
TEST_F(SingleInstance, AStartThatCannotClaimTheFolderGoesOnWithoutItAndOpensNothingInIt) {
  const std::string kUnavailable = "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory";
  // The settings, the database and the change history of an earlier start.
  HeadlessProcess& earlier = start_connected();
  const std::string saved_device = ok_of(earlier.call("get_state"))["config"]["device_id"];
  set_capability_policy("create_file", "allow");
  worker().send(dispatch_message("op-1", "req-op-1", "create_file",
                                 {{"path", (work_dir() / "root" / "a.md").string()}, {"content", "one\n"}}));
  std::optional<WireMessage> created = worker().wait_for_terminal("op-1");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->json["state"], "completed") << created->text;
  ASSERT_EQ(ok_of(earlier.call("get_change_history")).size(), 1u);
  ASSERT_EQ(earlier.finish(), 0);
  const std::filesystem::path lock_file = product_dir() / "instance.lock";
  const std::filesystem::path config_aside = home() / "config-aside";
  const struct {
    const char* folder;
    std::function<void()> arrange;
    std::vector<std::string> launcher;
    std::function<void()> restore;
  } cases[] = {
      {"a folder where the lock file goes",
       [&] {
         std::filesystem::remove(lock_file);
         std::filesystem::create_directory(lock_file);
       },
       {},
       [&] { std::filesystem::remove(lock_file); }},
      {"on a read-only mount", [] {},
       {"/usr/bin/bwrap", "--dev-bind", "/", "/", "--ro-bind", product_dir().string(), product_dir().string(), "--"},
       [] {}},
      {"under a file where the configuration folder goes",
       [&] {
         std::filesystem::rename(config_dir(), config_aside);
         test::write_text(config_dir(), "not a folder\n");
       },
       {},
       [&] {
         std::filesystem::remove(config_dir());
         std::filesystem::rename(config_aside, config_dir());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    c.arrange();
    const std::map<std::string, std::string> before = folder_contents(product_dir());
    launcher_ = c.launcher;
    HeadlessProcess& headless = start();
    JsonValue state = ok_of(headless.call("get_state"));
    EXPECT_NE(state["config"]["device_id"], saved_device) << "the saved settings were read";
    EXPECT_EQ(state["connection_state"], "disconnected");
    EXPECT_TRUE(state["change_history"].empty());
    EXPECT_EQ(error_of(headless.call("list_workspace_trust_policies")), kUnavailable);
    EXPECT_EQ(error_of(headless.call("set_workspace_trust_policy",
                                     {{"workspaceId", "ws_1"}, {"mode", "guarded"}, {"sandboxScope", "workspace"}})),
              kUnavailable);
    EXPECT_EQ(error_of(headless.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", "other"}})),
              "No config directory");
    EXPECT_EQ(ok_of(headless.call("get_change_history")), JsonValue::array());
    EXPECT_EQ(error_of(headless.call("rollback_change", {{"changeId", "chg_0123456789abcdef0123456789abcdef"}})),
              "CHANGE_NOT_FOUND: Change record not found");
    EXPECT_EQ(headless.finish(), 0);
    EXPECT_EQ(folder_contents(product_dir()), before);
    launcher_.clear();
    c.restore();
  }

  // Once the folder can be claimed again, the next start has its settings back; and
  // two starts on it still meet as one instance.
  HeadlessProcess& after = start();
  EXPECT_EQ(ok_of(after.call("get_state"))["config"]["device_id"], saved_device);
  EXPECT_EQ(ok_of(after.call("get_change_history")).size(), 1u);
  Ended second = start_again();
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.standard_error,
            "Another instance of Tessarune is running with the data folder '" + product_dir().string() + "'\n");
  EXPECT_EQ(after.finish(), 0);
}

TEST_F(SingleInstance, AKilledInstanceLeavesTheFolderToTheNextStart) {
  HeadlessProcess& first = start();
  const std::string device = ok_of(first.call("get_state"))["config"]["device_id"];
  ok_of(first.call("save_settings", {{"workerUrl", worker_.url()}, {"deviceName", kDeviceName}}));
  first.kill();

  HeadlessProcess& next = start();
  EXPECT_EQ(ok_of(next.call("get_state"))["config"]["device_id"], device);
  EXPECT_EQ(next.finish(), 0);
  // And one that ended as it should, too.
  Ended again = start_again();
  EXPECT_EQ(again.status, 0) << again.standard_error;
}

}  // namespace
}  // namespace tessarune::testing
