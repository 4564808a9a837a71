// One instance per data folder, end to end: a second start of the headless driver on
// the data folder of a running one ends at once with status 1 and says why, opening
// nothing (the running one keeps its pending approval, and the Worker sees one
// device), whatever is done to the lock file meanwhile; an instance that was killed
// leaves the folder to the next start.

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
// running instance takes nothing from it, and a start that cannot make the claim
// ends too, saying why.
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

  // With a folder where the lock file goes, no start can rule out one beside it.
  Ended blocked = start_again();
  EXPECT_EQ(blocked.status, 1);
  EXPECT_EQ(blocked.standard_error, "The data folder '" + product_dir().string() +
                                        "' cannot be locked against a second instance: Is a directory\n");
  std::filesystem::remove(lock_file);
  Ended after = start_again();
  EXPECT_EQ(after.status, 0) << after.standard_error;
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
