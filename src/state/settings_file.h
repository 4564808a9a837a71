#pragma once
// The settings file: read once at start-up (the defaults, unsaved, when it cannot
// be used) and rewritten whole by every settings change.

#include "records/app_config.h"
#include "records/result.h"

namespace tessarune {

// The settings of the file that settings_path() names. A missing, unreadable or
// invalid file (not UTF-8, not one settings object followed only by blanks, tabs
// and line breaks) gives the default settings with a new device id; nothing is
// written and nothing is reported.
AppConfig load_settings();

// Writes the settings, indented by two spaces with no final line break, to the
// file that settings_path() names, creating its folder. The file is replaced whole
// (a temporary file in the same folder, flushed, then renamed over it), so a failed
// save leaves the previous file as it was. Fails with "No config directory" or the
// system's description of the failure.
Result<void> save_settings_file(const AppConfig& config);

}  // namespace tessarune
