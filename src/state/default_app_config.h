#pragma once
// The settings used when no settings file can be read.

#include "records/app_config.h"
#include "records/result.h"

namespace tessarune {

// The machine's host name as device name (or "My computer"), a new random device
// id on every call, the local development Worker, no roots, signed out, the
// default policy map. Fails only when the random source cannot supply bytes.
Result<AppConfig> default_app_config();

}  // namespace tessarune
