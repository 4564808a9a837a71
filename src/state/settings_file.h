#pragma once
// The settings file: read once at start-up (the defaults, unsaved, when it cannot
// be used) and rewritten whole by every settings change.

#include <filesystem>
#include <optional>
#include <string>

#include "records/app_config.h"
#include "records/result.h"

namespace tessarune {

// What reading the settings file gave.
struct SettingsRead {
  AppConfig config;
  // Set when a file was there but could not be used (the defaults were given): the
  // file, and why.
  std::optional<std::filesystem::path> unreadable_file;
  std::string reason;
};

// The settings of the file that settings_path() names. A missing, unreadable or
// invalid file (not UTF-8, not one settings object followed only by blanks, tabs
// and line breaks) gives the default settings with a new device id; nothing is
// written.
SettingsRead read_settings();
AppConfig load_settings();

// The next save replaces a file that could not be used, so at start-up it is kept
// beside itself as "<name>.unreadable-<Unix seconds>" (a hard link, or a copy where
// none can be made). Answers the notice for the page, or none when the settings were
// read.
std::optional<std::string> keep_unreadable_settings(const SettingsRead& read);

// Writes the settings, indented by two spaces with no final line break, to the
// file that settings_path() names, creating its folder (0700). The file is replaced
// whole (a temporary file in the same folder, flushed, then renamed over it), so a
// failed save leaves the previous file as it was; it is the user's alone (0600).
// Fails with "No config directory" or the system's description of the failure.
Result<void> save_settings_file(const AppConfig& config);

}  // namespace tessarune
