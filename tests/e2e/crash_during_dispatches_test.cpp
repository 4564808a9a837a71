// Crashes in the middle of a stream of durable operations: the headless process is
// killed at a random moment while get_device_info dispatches stream in, many times
// over, each time with one write among them held in the middle of its work (so that
// every kill catches at least one operation the Worker saw accepted and not ended).
// After each restart the Worker dispatches everything again, as it does for
// requests it has no outcome for, and the answers show what survived: every
// operation the Worker saw accepted is still stored, every outcome it saw is
// unchanged, and no request ran its action a second time.

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "e2e/connected_device.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 8;
constexpr int kDispatchesPerRound = 24;
constexpr const char* kDeviceInfoActivity = "Inspected device capabilities & roots";

struct Seen {
  bool accepted = false;
  std::optional<std::string> terminal;  // the text of the outcome the Worker was told
};

class CrashDuringDispatches : public ConnectedDevice {
 protected:
  // What the Worker saw of each operation on one connection.
  static void note(const WorkerLink& link, std::map<std::string, Seen>& seen) {
    for (const WireMessage& message : link.messages()) {
      const std::string id = message.json.value("operation_id", "");
      if (id.empty() || !seen.contains(id)) continue;
      if (message.type() == "operation_accepted") seen[id].accepted = true;
      if (message.type() == "operation_terminal" && !seen[id].terminal) seen[id].terminal = message.text;
    }
  }

  // The driver's variables for one round: its first file mutation holds once its new
  // content is written, before it is put in place, and says so with a file "paused"
  // in the round's own folder; it is killed there.
  std::map<std::string, std::optional<std::string>> holding_a_write(int round) const {
    const fs::path folder = hold_folder(round);
    fs::create_directories(folder);
    return {{"TESSARUNE_TEST_PAUSE_AT_MUTATION_STEP", "temp"}, {"TESSARUNE_TEST_PAUSE_DIR", folder.string()}};
  }
  fs::path hold_folder(int round) const { return work_dir() / ("hold-" + std::to_string(round)); }

  // A write of a file of its own under the Allowed Root.
  JsonValue write_dispatch(const std::string& id) const {
    const fs::path file = fs::canonical(work_dir() / "root") / (id + ".txt");
    test::write_text(file, "old\n");
    return dispatch_message(id, "req-" + id, "write_file", {{"path", file.string()}, {"content", "new\n"}});
  }

  static bool wait_for_file(const fs::path& path) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      if (fs::exists(path)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // How often the action ran in the process so far, by its activity entries (an entry
  // that a kill cut off is missing; none is ever added without a run).
  int runs_reported() const {
    int runs = 0;
    for (const JsonValue& line : process_->lines())
      if (line.is_object() && line.value("event", "") == "bridge-activity" &&
          line["payload"]["message"] == kDeviceInfoActivity)
        ++runs;
    return runs;
  }
};

TEST_F(CrashDuringDispatches, WhatTheWorkerWasToldSurvivesEveryKill) {
  start_connected(holding_a_write(0));
  set_capability_policy("write_file", "allow");
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Each round is killed after a random number of its operations ended, plus a random
  // moment: the operations are one after another, so the kill lands in the middle.
  // The held write sits at a random place in the stream.
  std::uniform_int_distribution<int> ended_before_kill(0, kDispatchesPerRound - 1);
  std::uniform_int_distribution<int> held_place(0, kDispatchesPerRound - 1);
  std::uniform_int_distribution<int> pause_us(0, 3000);

  std::map<std::string, Seen> seen;
  std::map<std::string, JsonValue> dispatches;  // as first sent, by operation id
  int runs = 0;
  int next = 0;
  int cut_off = 0;  // operations the Worker saw accepted and not ended when the process died

  WorkerLink link = worker();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> stream;
    const int held = held_place(random);
    std::string held_id;
    for (int i = 0; i < kDispatchesPerRound; ++i) {
      const std::string id = "op-" + std::to_string(next++);
      if (i == held) held_id = id;
      seen[id];
      stream.push_back(id);
      dispatches[id] = i == held ? write_dispatch(id) : dispatch_message(id, "req-" + id, "get_device_info");
      link.send(dispatches[id]);
    }
    if (const int ended = ended_before_kill(random); ended > 0) {
      ASSERT_TRUE(link.wait_for(
          [&](const WireMessage& m) {
            return m.type() == "operation_terminal" &&
                   std::ranges::find(stream, m.json.value("operation_id", "")) != stream.end();
          },
          30s, static_cast<std::size_t>(ended - 1)));
    }
    // The held write is in the middle: accepted as the Worker saw, and not ended.
    ASSERT_TRUE(wait_for_file(hold_folder(round) / "paused"));
    ASSERT_TRUE(link.wait_for_operation(held_id, "operation_accepted", 30s));
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    process_->kill();
    ASSERT_TRUE(link.connection().wait_until_ended());
    note(link, seen);
    for (const std::string& id : stream) cut_off += seen[id].accepted && !seen[id].terminal ? 1 : 0;
    runs += runs_reported();

    start(holding_a_write(round + 1));
    std::optional<WorkerLink> restarted = connect_link(static_cast<std::size_t>(round) + 1);
    ASSERT_TRUE(restarted);
    link = *restarted;
    for (const auto& [id, _] : seen) link.send(dispatches[id]);
    for (const auto& [id, before] : seen) {
      SCOPED_TRACE(id);
      std::optional<WireMessage> answer =
          link.wait_for([&](const WireMessage& m) { return m.json.value("operation_id", "") == id; });
      ASSERT_TRUE(answer);
      if (before.accepted) {
        // Stored, and ended by the restart if it had not ended before.
        EXPECT_EQ(answer->type(), "operation_terminal") << answer->text;
      }
      if (before.terminal) {
        EXPECT_EQ(answer->text, *before.terminal) << "the outcome changed";
      }
      if (answer->kind() == "operation_accepted:created") {
        // Not stored before the kill: this dispatch is its first, and it runs now.
        EXPECT_FALSE(before.accepted);
        ASSERT_TRUE(link.wait_for_terminal(id));
      }
    }
    note(link, seen);
  }
  runs += runs_reported();
  EXPECT_LE(runs, static_cast<int>(seen.size())) << "some request ran its action twice";
  EXPECT_GT(cut_off, 0) << "no kill caught an operation in the middle";
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
