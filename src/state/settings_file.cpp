#include "state/settings_file.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/regular_file.h"
#include "platform/uuid.h"
#include "records/json/utf8.h"
#include "state/data_paths.h"
#include "state/default_app_config.h"

namespace tessarune {
namespace {

Result<AppConfig> read_settings_file() {
  std::filesystem::path path = TRY(settings_path());
  std::string text = TRY(read_regular_file(path, LinkPolicy::follow));
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return deserialize_app_config(text);
}

}  // namespace

AppConfig load_settings() {
  if (auto config = read_settings_file()) return std::move(*config);
  auto defaults = default_app_config();
  if (!defaults) {
    // Without a random source no device id can be made, and nothing can go on.
    std::fprintf(stderr, "%s\n", defaults.error().c_str());
    std::abort();
  }
  return std::move(*defaults);
}

Result<void> save_settings_file(const AppConfig& config) {
  std::filesystem::path path = TRY(settings_path());
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return fail(error.message());
  std::string text = serialize_app_config_pretty(config);
  std::string temp_name = "." + path.stem().string() + "." + TRY(random_uuid_v4_hex()) + ".tmp";
  auto written = write_file_atomically(path, path.parent_path() / temp_name, text, TempOnFailure::remove);
  if (!written) return fail(std::move(written.error().reason));
  return {};
}

}  // namespace tessarune
