#pragma once
// A connected device whose tests send harness actions as "command" requests and read
// their envelopes (run, ok_result and failure, with one request counter).

#include <string>

#include "e2e/connected_device.h"

namespace tessarune::testing {

class HarnessRequests : public ConnectedDevice {
};

}  // namespace tessarune::testing
