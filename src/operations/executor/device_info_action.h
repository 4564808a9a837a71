#pragma once
// get_device_info: which device the agent talks to, the folders it may use and the
// tools the device advertises. It reads no arguments, is judged with no target and
// the device grant scope, answers from the settings as they are after the decision,
// and writes no journal event.

#include "operations/executor/executor_call.h"
#include "platform/device_platform.h"
#include "records/app_config.h"
#include "records/json/value.h"

namespace tessarune {

JsonValue run_get_device_info(const ExecutorCall& call);

// The result: the configured Allowed Roots (not a trust scope's), the application's
// version, this machine's names and the fixed list of advertised tools.
JsonValue device_info_value(const AppConfig& config, const DevicePlatform& platform);

}  // namespace tessarune
