// Kills in the middle of a stream of calls inside a registered workspace: the headless
// process is killed at a random moment while stat_file calls stream in on both roads
// ("command" and "operation_dispatch"), each of which appends a journal event, many
// times over. Afterwards the harness database holds the event of every call whose
// answer the Worker read: no answer told of an event that a kill took back.

#include <sqlite3.h>

#include <fstream>
#include <random>
#include <set>

#include "e2e/connected_device.h"
#include "harness/sqlite_connection.h"

namespace tessarune::testing {
namespace {

constexpr int kKillRounds = 6;
constexpr int kWorkspaceCallsPerRound = 24;

class KilledWorkspaceCalls : public ConnectedDevice {
 protected:
  // The requests (command road) and operations (durable road, named as their
  // requests) the Worker read an answer of on one connection.
  static void note_answered(const WorkerLink& link, std::set<std::string>& answered) {
    for (const WireMessage& message : link.messages()) {
      if (message.type() == "result") answered.insert(message.json.value("request_id", ""));
      if (message.type() == "operation_terminal") answered.insert(message.json.value("operation_id", ""));
    }
  }

  // The request ids of the journal's events, read on a connection of the test's own.
  std::set<std::string> journaled_requests() const {
    std::set<std::string> requests;
    auto db = SqliteConnection::open((product_dir() / "harness.db").string(),
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    EXPECT_TRUE(db);
    if (!db) return requests;
    auto statement = db->prepare("SELECT request_id FROM events WHERE request_id IS NOT NULL");
    EXPECT_TRUE(statement);
    if (!statement) return requests;
    while (statement->step().value_or(false)) requests.insert(statement->row().text(0).value_or(""));
    return requests;
  }
};

TEST_F(KilledWorkspaceCalls, EveryAnsweredCallKeepsItsJournalEvent) {
  start_connected();
  set_capability_policy("stat_file", "allow");
  register_harness_workspace("project");
  const std::string file = (work_dir() / "root" / "project" / "a.txt").string();
  std::ofstream(file) << "a\n";
  const JsonValue params = {{"path", file}};

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> answered_before_kill(0, kWorkspaceCallsPerRound - 1);
  std::uniform_int_distribution<int> pause_us(0, 3000);

  std::set<std::string> answered;
  std::size_t calls = 0;
  WorkerLink link = worker();
  for (int round = 0; round < kKillRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < kWorkspaceCallsPerRound; ++i) {
      const std::string id = "call-" + std::to_string(calls++);
      if (i % 2 == 0) {
        link.send(command_message(id, "stat_file", params));
      } else {
        link.send(dispatch_message(id, id, "stat_file", params));
      }
    }
    if (const int before_kill = answered_before_kill(random); before_kill > 0) {
      ASSERT_TRUE(link.wait_for(
          [](const WireMessage& m) { return m.type() == "result" || m.type() == "operation_terminal"; }, 20s,
          static_cast<std::size_t>(before_kill - 1)));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
    process_->kill();
    ASSERT_TRUE(link.connection().wait_until_ended());
    note_answered(link, answered);

    start();
    std::optional<WorkerLink> restarted = connect_link(static_cast<std::size_t>(round) + 1);
    ASSERT_TRUE(restarted);
    link = *restarted;
  }

  ASSERT_FALSE(answered.empty());
  const std::set<std::string> journaled = journaled_requests();
  for (const std::string& id : answered) EXPECT_TRUE(journaled.contains(id)) << id << " was answered, not journaled";
  EXPECT_EQ(process_->finish(), 0);
}

}  // namespace
}  // namespace tessarune::testing
