#pragma once
// A connected device whose tests send harness actions as "command" requests and read
// their envelopes.

#include <string>

#include "e2e/connected_device.h"

namespace tessarune::testing {

class HarnessRequests : public ConnectedDevice {
 protected:
  // The envelope of one "command" request.
  JsonValue run(const std::string& action, const JsonValue& params) {
    const std::string request_id = "req-" + std::to_string(++requests_);
    worker().send(command_message(request_id, action, params));
    std::optional<WireMessage> result = worker().wait_for_result(request_id);
    EXPECT_TRUE(result) << action;
    return result ? result->json : JsonValue();
  }
  JsonValue ok_result(const std::string& action, const JsonValue& params) {
    JsonValue envelope = run(action, params);
    EXPECT_TRUE(envelope.value("ok", false)) << action << ": " << envelope.dump();
    return envelope.value("result", JsonValue());
  }
  std::string failure(const std::string& action, const JsonValue& params) {
    JsonValue envelope = run(action, params);
    EXPECT_FALSE(envelope.value("ok", true)) << action;
    return envelope.value("error", std::string());
  }

  int requests_ = 0;
};

}  // namespace tessarune::testing
