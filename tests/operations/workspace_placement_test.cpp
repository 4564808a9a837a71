// Where a request inside a registered workspace is placed, through the real executor
// and a live bridge to the test Worker, on both roads: a first call finds the folder as
// registered; then the folder is removed, or swapped for a link (to a folder inside the
// Allowed Root, or to one outside it), and the next call sees the file system as it is
// now: its answer, the journal events stored for it and the page's activity entries.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/sqlite_connection.h"
#include "operations/stat_file_requests.h"
#include "support/database_rows.h"
#include "support/live_device.h"
#include "support/recording_page_events.h"
#include "support/temp_dir.h"

namespace tessarune::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What happens to the registered folder between the two calls.
enum class Change { none, removed, link_inside_root, link_outside_root };

class PlacedDevice {
 public:
  PlacedDevice()
      : device_(
            default_executor_seam(),
            [this](AppState& state) {
              write_project(workspace_);
              write_project(outside_ / "project");
              std::optional<WorkspaceRecord> registered = allow_stat_file_in_workspace(state, root_, workspace_);
              if (registered) workspace_id_ = registered->workspace_id;
            },
            page_) {}

  bool connected() const { return device_.socket != nullptr; }
  const std::string& workspace_id() const { return workspace_id_; }
  fs::path file() const { return workspace_ / "src" / "a.txt"; }
  const fs::path& workspace() const { return workspace_; }
  const fs::path& root() const { return root_; }

  void change(Change change) {
    switch (change) {
      case Change::none: break;
      case Change::removed: fs::remove_all(workspace_); break;
      case Change::link_inside_root:
        fs::rename(workspace_, root_ / "moved");
        fs::create_directory_symlink(root_ / "moved", workspace_);
        break;
      case Change::link_outside_root:
        fs::remove_all(workspace_);
        fs::create_directory_symlink(outside_ / "project", workspace_);
        break;
    }
  }

  // stat_file of the file, under request (and operation) id `id`: the answer's text,
  // "ok <result path>" or "error <error text>".
  std::string stat(Road road, const std::string& id) {
    send(stat_file_request(road, id, file().string()));
    if (road == Road::command) {
      auto frame = device_.socket->wait_for_text(R"("request_id":")" + id + R"(")", 20s);
      if (!frame) return "no answer";
      const JsonValue envelope = JsonValue::parse(frame->data);
      if (envelope.value("ok", false)) return "ok " + envelope["result"].value("path", std::string());
      return "error " + envelope.value("error", std::string());
    }
    auto frame = device_.socket->wait_for_text(
        R"("type":"operation_terminal","protocol_version":1,"operation_id":")" + id + R"(")", 20s);
    if (!frame) return "no answer";
    const JsonValue terminal = JsonValue::parse(frame->data);
    if (terminal.value("state", std::string()) == "completed")
      return "ok " + terminal["result"]["result"].value("path", std::string());
    return "error " + terminal["error"].value("message", std::string());
  }

  // The journal events of request `id`: "<workspace_id>|<target_refs_json>|<status>|<summary>".
  std::vector<std::string> events(const std::string& id) const {
    auto reader = SqliteConnection::open((device_.folders.product_dir() / "harness.db").string(),
                                         SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!reader) return {"unreadable"};
    return testing::query_rows(*reader, "SELECT workspace_id, target_refs_json, status, summary FROM events "
                                        "WHERE request_id = '" + id + "' ORDER BY event_seq");
  }

  // The messages of the page's error activities.
  std::vector<std::string> error_activities() const {
    std::vector<std::string> messages;
    for (const testing::PageEvent& event : page_->events()) {
      if (event.name != "bridge-activity") continue;
      const JsonValue entry = JsonValue::parse(event.payload);
      if (entry.value("kind", std::string()) == "error") messages.push_back(entry.value("message", std::string()));
    }
    return messages;
  }

 private:
  static void write_project(const fs::path& folder) {
    fs::create_directories(folder / "src");
    std::ofstream(folder / "src" / "a.txt") << "a\n";
  }
  void send(const JsonValue& message) { device_.socket->send_text(to_json_text(message)); }

  ScratchDir scratch_;
  ScratchDir elsewhere_;
  fs::path root_ = fs::canonical(scratch_.path());
  fs::path workspace_ = root_ / "project";
  fs::path outside_ = fs::canonical(elsewhere_.path());
  std::string workspace_id_;
  std::shared_ptr<testing::RecordingPageEvents> page_ = std::make_shared<testing::RecordingPageEvents>();
  testing::LiveDevice device_;
};

// What the next call gives after the change: its answer, its journal events and the
// page's error activities (of both calls), each from the device's paths.
struct Expected {
  std::string answer;
  std::vector<std::string> events;
  std::vector<std::string> errors;
};

struct PlacementCase {
  const char* name;
  Change change;
  Expected (*expected)(const PlacedDevice& device);
};

const std::string kSucceeded = R"(|["src/a.txt"]|succeeded|stat_file 'src/a.txt' (2 bytes))";

const PlacementCase kCases[] = {
    {"kept", Change::none,
     [](const PlacedDevice& d) {
       return Expected{"ok " + d.file().string(), {d.workspace_id() + kSucceeded}, {}};
     }},
    // The folder is gone: the workspace still matches the path, its trust scope fails
    // closed and the call is refused and journaled as denied.
    {"removed", Change::removed,
     [](const PlacedDevice& d) {
       const std::string refusal = "PATH_OUTSIDE_ALLOWED_ROOT: No Allowed Roots are configured";
       return Expected{"error " + refusal,
                       {d.workspace_id() + R"(|["src/a.txt"]|denied|Blocked stat_file: )" + refusal},
                       {"TRUST_POLICY_FAIL_CLOSED: SCOPE_CONFIG_INVALID: Directory '" + d.workspace().string() +
                            "' cannot be resolved: No such file or directory (os error 2); using Guarded behavior",
                        "Blocked stat_file: " + d.file().string() + " \xe2\x80\x94 " + refusal}};
     }},
    // The path now resolves elsewhere under the root: no workspace holds it any more.
    {"link inside the root", Change::link_inside_root,
     [](const PlacedDevice& d) { return Expected{"ok " + (d.root() / "moved" / "src" / "a.txt").string(), {}, {}}; }},
    {"link outside the root", Change::link_outside_root,
     [](const PlacedDevice& d) {
       const std::string refusal = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";
       return Expected{"error " + refusal, {}, {"Blocked stat_file: " + d.file().string() + " \xe2\x80\x94 " + refusal}};
     }},
};

TEST(WorkspacePlacement, TheNextCallSeesTheRegisteredFolderAsItIsNow) {
  for (const Road road : {Road::command, Road::durable}) {
    for (const PlacementCase& c : kCases) {
      SCOPED_TRACE(std::string(road == Road::command ? "command, " : "durable, ") + c.name);
      PlacedDevice device;
      ASSERT_TRUE(device.connected());
      EXPECT_EQ(device.stat(road, "first"), "ok " + device.file().string());
      EXPECT_EQ(device.events("first"), (std::vector<std::string>{device.workspace_id() + kSucceeded}));

      device.change(c.change);
      const Expected expected = c.expected(device);
      EXPECT_EQ(device.stat(road, "next"), expected.answer);
      EXPECT_EQ(device.events("next"), expected.events);
      EXPECT_EQ(device.error_activities(), expected.errors);
    }
  }
}

}  // namespace
}  // namespace tessarune::test
