/*
 * Loads the settings into memory, falling back to defaults, and writes them back whole. A failed
 * read travels in SettingsRead, from which keep_unreadable_settings makes the kept file and the
 * notice. That step has to come before the first save_settings_file, which renames its new file
 * over the same path.
 */
#include "state/settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/private_files.h"
#include "platform/regular_file.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"
#include "state/data_paths.h"
#include "state/default_app_config.h"

namespace tessarune {
namespace {

Result<AppConfig> read_settings_file(const std::filesystem::path& path) {
  std::string text = TRY(read_regular_file(path, LinkPolicy::follow));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return deserialize_app_config(text);
}

// lstat does not follow links, so a dangling link counts as there: read_settings reports it as
// unreadable, and a kept name it occupies is passed over.
bool something_is_there(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// A hard link keeps the very file; a copy serves where links cannot be made.
bool keep_as(const std::filesystem::path& file, const std::filesystem::path& kept) {
  if (::link(file.c_str(), kept.c_str()) == 0) return true;
  // The name was taken after the caller looked; false sends it on to the next number, where a copy
  // would have replaced that file.
  if (errno == EEXIST) return false;
  Result<std::string> content = read_regular_file(file, LinkPolicy::follow);
  if (!content) return false;
  std::string temp = kept.string() + ".tmp";
  return write_file_atomically(kept, temp, *content, TempOnFailure::remove, kPrivateFileMode).has_value();
}

}  // namespace

SettingsRead read_settings() {
  SettingsRead read;
  Result<std::filesystem::path> path = settings_path();
  if (path) {
    Result<AppConfig> config = read_settings_file(*path);
    if (config) {
      read.config = std::move(*config);
      return read;
    }
    // A missing file is an ordinary first start and leaves no reason behind, so no notice follows.
    if (something_is_there(*path)) {
      read.unreadable_file = *path;
      read.reason = config.error();
    }
  }
  auto defaults = default_app_config();
  if (!defaults) {
    // Without a random source no device id can be made, and nothing can go on.
    std::fprintf(stderr, "%s\n", defaults.error().c_str());
    std::abort();
  }
  read.config = std::move(*defaults);
  return read;
}

AppConfig load_settings() { return read_settings().config; }

std::optional<std::string> keep_unreadable_settings(const SettingsRead& read) {
  if (!read.unreadable_file) return std::nullopt;
  const std::filesystem::path& file = *read.unreadable_file;
  std::string notice = "Settings file " + to_utf8_lossy(file.string()) + " could not be read (" + read.reason +
                       "); default settings are in use";
  const std::string stem = file.filename().string() + ".unreadable-" + std::to_string(unix_millis_now() / 1000);
  // At second 1700000000 the names tried for config.json are "config.json.unreadable-1700000000",
  // then the same with "-2", up to "-100". If none can be made, the notice goes out without a kept
  // name.
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::filesystem::path kept = file.parent_path() / (attempt == 1 ? stem : stem + "-" + std::to_string(attempt));
    if (something_is_there(kept)) continue;
    if (keep_as(file, kept)) return notice + " and the file was kept as " + to_utf8_lossy(kept.string());
  }
  return notice;
}

Result<void> save_settings_file(const AppConfig& config) {
  // When only the legacy folder holds the file, this names that one, so the save rewrites it
  // there.
  std::filesystem::path path = TRY(settings_path());
  if (std::error_code error = create_private_directories(path.parent_path())) return fail(error.message());
  std::string text = serialize_app_config_pretty(config);
  // For config.json this gives ".config.<hex>.tmp"; the random part keeps two saves from sharing
  // one temporary file.
  std::string temp_name = "." + path.stem().string() + "." + TRY(random_uuid_v4_hex()) + ".tmp";
  auto written = write_file_atomically(path, path.parent_path() / temp_name, text, TempOnFailure::remove,
                                       kPrivateFileMode);
  if (!written) return fail(std::move(written.error().reason));
  return {};
}

}  // namespace tessarune
