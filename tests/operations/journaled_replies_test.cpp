// Replies that report harness writes, through the real executor and a live bridge to
// the test Worker: a call inside a registered workspace appends a journal event, and
// its answer, on either road, waits until the commit of that event is flushed. A
// failed flush is final: neither that answer nor any later one that reports a harness
// write is ever sent, while answers that report nothing stored still go out.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "harness/sqlite_connection.h"
#include "operations/stat_file_requests.h"
#include "support/controlled_syncs.h"
#include "support/live_device.h"
#include "support/temp_dir.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class JournalingDevice {
 public:
  JournalingDevice()
      : device_(default_executor_seam(), [this](AppState& state) {
          fs::create_directories(workspace_ / "src");
          std::ofstream(workspace_ / "src" / "a.txt") << "a\n";
          allow_stat_file_in_workspace(state, root_, workspace_);
        }) {}

  bool connected() const { return device_.socket != nullptr; }

  // stat_file of a file inside the workspace, under request (and operation) id `id`.
  void send_stat(Road road, const std::string& id) {
    send(stat_file_request(road, id, (workspace_ / "src" / "a.txt").string()));
  }

  // Whether the answer of request `id` (its "result", or its operation's
  // "operation_terminal") has arrived.
  bool answered(Road road, const std::string& id) const {
    const std::string needle =
        road == Road::command ? R"("request_id":")" + id + R"(")" : R"("operation_id":")" + id + R"(")";
    const std::string type = road == Road::command ? R"("type":"result")" : R"("type":"operation_terminal")";
    for (const testing::WorkerFrame& frame : device_.socket->frames())
      if (frame.data.find(needle) != std::string::npos && frame.data.find(type) != std::string::npos) return true;
    return false;
  }
  bool wait_for_answer(Road road, const std::string& id) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!answered(road, id)) {
      const std::size_t frames = device_.socket->frames().size();
      if (std::chrono::steady_clock::now() >= deadline) return false;
      device_.socket->wait_for_frame_count(frames + 1, 1s);
    }
    return true;
  }

  // get_device_info, a command that neither writes nor reads the harness itself.
  void send_device_info(const std::string& id) {
    send({{"type", "command"}, {"request_id", id}, {"action", "get_device_info"}});
  }

  // A harness commit of the application's own connection that no answer reports:
  // another folder registered as a workspace.
  void commit_harness_write() {
    fs::create_directories(root_ / "other");
    Result<WorkspaceRecord> registered = with_db_register_workspace(*device_.state.harness_db,
                                                                    (root_ / "other").string(), std::nullopt,
                                                                    {root_.string()});
    EXPECT_TRUE(registered) << registered.error();
  }

  // Waits until the journal holds the event of request `id` (read on a connection of
  // its own).
  bool wait_for_journal_event(const std::string& id) const {
    auto reader = SqliteConnection::open((device_.folders.product_dir() / "harness.db").string(),
                                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!reader) return false;
    for (const auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      auto statement = reader->prepare("SELECT COUNT(*) FROM events WHERE request_id = ?1");
      if (statement && statement->bind({SqlValue(id)}) && statement->step().value_or(false) &&
          statement->row().int64(0).value_or(0) == 1)
        return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Sends a dispatch the intake refuses and waits for its "error" frame, the `nth` (1
  // first) of them. That frame reports nothing stored, so it waits for no flush, and
  // it leaves only after every answer queued before it has left or been dropped.
  bool send_refused_and_wait(std::size_t nth) {
    JsonValue refused = {{"type", "operation_dispatch"}, {"protocol_version", 2}, {"operation_id", "refused"},
                         {"request_id", "refused"},      {"action", "stat_file"}, {"params", JsonValue::object()}};
    send(refused);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      std::size_t errors = 0;
      const std::vector<testing::WorkerFrame> frames = device_.socket->frames();
      for (const testing::WorkerFrame& frame : frames)
        if (frame.data.find(R"("type":"error")") != std::string::npos) ++errors;
      if (errors >= nth) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      device_.socket->wait_for_frame_count(frames.size() + 1, 1s);
    }
  }

 private:
  void send(const JsonValue& message) { device_.socket->send_text(to_json_text(message)); }

  ScratchDir scratch_;
  fs::path root_ = fs::canonical(scratch_.path());
  fs::path workspace_ = root_ / "project";
  testing::LiveDevice device_;
};

TEST(JournaledReplies, AFailedHarnessFlushWithholdsTheAnswerOfTheEventAndEveryLaterOne) {
  for (const Road road : {Road::command, Road::durable}) {
    SCOPED_TRACE(road == Road::command ? "command" : "durable");
    testing::ControlledSyncs syncs;
    JournalingDevice device;
    ASSERT_TRUE(device.connected());
    device.send_stat(road, "first");
    ASSERT_TRUE(device.wait_for_answer(road, "first")) << "answered while flushes go through";

    syncs.fail_with("fdatasync failed: Input/output error");
    device.send_stat(road, "lost");
    ASSERT_TRUE(device.wait_for_journal_event("lost"));
    ASSERT_TRUE(device.send_refused_and_wait(1));
    EXPECT_FALSE(device.answered(road, "lost")) << "the event it reports could not be made durable";

    device.send_stat(road, "later");
    ASSERT_TRUE(device.wait_for_journal_event("later"));
    ASSERT_TRUE(device.send_refused_and_wait(2));
    EXPECT_FALSE(device.answered(road, "later")) << "nothing after a failed flush is reported";
  }
}

TEST(JournaledReplies, ACommandsAnswerWaitsForTheFlushOfWhatItsPlacementRead) {
  // The command's workspace and trust scope are resolved from the harness before its
  // action runs: its answer tells of an action decided under what that read, so it
  // leaves only once that is durable, like the answer of an action that reads the
  // harness itself.
  testing::ControlledSyncs syncs;
  JournalingDevice device;
  ASSERT_TRUE(device.connected());
  device.send_device_info("before");
  ASSERT_TRUE(device.wait_for_answer(Road::command, "before"));

  syncs.fail_with("fdatasync failed: Input/output error");
  device.commit_harness_write();
  device.send_device_info("after");
  ASSERT_TRUE(device.send_refused_and_wait(1));
  EXPECT_FALSE(device.answered(Road::command, "after")) << "its placement read a commit that was never made durable";
}

}  // namespace
}  // namespace tessarune::test
