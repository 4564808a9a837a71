#include "state/data_paths.h"

#include <sys/stat.h>

#include <optional>

#include "platform/data_dirs.h"

namespace tessarune {
namespace {

// Exists in the sense of "its metadata can be read" (links followed).
bool metadata_readable(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

Result<std::filesystem::path> settings_path() {
  auto product = product_dir();
  auto legacy = legacy_product_dir();
  if (!product || !legacy) return fail(std::string(kNoConfigDirectory));
  std::filesystem::path current = *product / kSettingsFileName;
  if (metadata_readable(current)) return current;
  std::filesystem::path earlier = *legacy / kSettingsFileName;
  if (metadata_readable(earlier)) return earlier;
  return current;
}

Result<std::filesystem::path> harness_db_path() {
  auto product = product_dir();
  if (!product) return fail(std::string(kDataDirUnavailable));
  return *product / kHarnessDbFileName;
}

Result<std::filesystem::path> legacy_token_path() {
  auto product = product_dir();
  if (!product) return fail(std::string(kNoConfigDirectory));
  return *product / kLegacyTokenFileName;
}

}  // namespace tessarune
