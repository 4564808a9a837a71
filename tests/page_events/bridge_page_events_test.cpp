/*
 * Emits bridge and tool activities and a state snapshot into a recording sink, then compares the
 * event names and JSON payloads in the order they were sent. The clock is fixed, so the time in
 * each entry is known beforehand. The identifiers are not, so they are read back from the payloads
 * and spliced into the expected text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_events/bridge_page_events.h"
#include "platform/clock.h"
#include "records/json/record_reader.h"
#include "support/recording_page_events.h"

namespace tessarune {
namespace {

TEST(BridgePageEvents, SendsActivityEntriesAndStateSnapshots) {
  ScopedUnixClock clock([] { return std::int64_t{1700000000123}; });
  testing::RecordingPageEvents events;
  emit_bridge_activity(events, "info", "Connected to remote MCP control plane");
  emit_bridge_activity_from_text(events, "error", "Invalid JSON payload: x");
  emit_tool_activity(events, "write", "Wrote a.txt", "write_file", "/w/a.txt", std::nullopt);
  emit_tool_activity(events, "write", "Wrote b.txt", "write_file", "/w/b.txt", "chg_1");
  BridgeState state;
  state.connection_state = ConnectionState::connected;
  emit_bridge_state(events, state);

  std::vector<testing::PageEvent> sent = events.events();
  ASSERT_EQ(sent.size(), 5u);
  std::vector<std::string> ids;
  // The first four events are the activities; the fifth is the state snapshot, which has another
  // name and shape.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].name, "bridge-activity");
    JsonValue entry = *parse_json_text(sent[i].payload);
    ids.push_back(entry["id"].get<std::string>());
    EXPECT_EQ(ids.back().size(), 36u);
    EXPECT_EQ(entry["at"], 1700000000123u);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(sent[0].payload, R"({"id":")" + ids[0] + R"(","at":1700000000123,"kind":"info","message":"Connected to remote MCP control plane"})");
  EXPECT_EQ(sent[2].payload, R"({"id":")" + ids[2] +
                                 R"(","at":1700000000123,"kind":"write","message":"Wrote a.txt","capability":"write_file","target":"/w/a.txt"})");
  // With a change id the entry ends in change_id; sent[2], given nullopt, ends after target with
  // no null member.
  EXPECT_NE(sent[3].payload.find(R"("target":"/w/b.txt","change_id":"chg_1"})"), std::string::npos);
  EXPECT_EQ(sent[4].name, "bridge-state");
  EXPECT_NE(sent[4].payload.find(R"("connection_state":"connected")"), std::string::npos);

  NoPageEvents nowhere;  // no window: every emit returns normally
  emit_bridge_activity(nowhere, "info", "Disconnected");
}

}  // namespace
}  // namespace tessarune
