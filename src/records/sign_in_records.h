#pragma once
// The Worker's answers during device sign-in: the start of the flow and each poll.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

namespace tessarune {

struct DeviceFlow {
  std::string device_code;  // polled with; never shown
  std::string user_code;    // confirmed by the user in the browser
  std::string verification_uri;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds between polls

  bool operator==(const DeviceFlow&) const = default;
};

struct PollResult {
  std::string status;  // "authorized", "failed", "slow_down" or any other (poll again)
  std::optional<std::string> login;
  std::optional<std::string> name;
  std::optional<std::uint64_t> interval;  // with "slow_down": the new wait in seconds
  std::optional<std::string> error;
  std::optional<std::string> description;
  std::optional<std::string> bridge_token;

  bool operator==(const PollResult&) const = default;
};

Result<void> read_json_field(JsonReader& r, DeviceFlow& out);
Result<void> read_json_field(JsonReader& r, PollResult& out);
Result<DeviceFlow> deserialize_device_flow(std::string_view text);
Result<PollResult> deserialize_poll_result(std::string_view text);

// Compact text, keys in declared order.
void write_device_flow(JsonTextWriter& w, const DeviceFlow& flow);
std::string serialize_device_flow(const DeviceFlow& flow);
// Absent optional fields are written as null, except `bridge_token`, which is left
// out when absent.
void write_poll_result(JsonTextWriter& w, const PollResult& poll);
std::string serialize_poll_result(const PollResult& poll);

}  // namespace tessarune
