#include "state/data_paths.h"

#include <sys/stat.h>

#include <atomic>
#include <optional>

#include "platform/data_dirs.h"

namespace tessarune {
namespace {

std::atomic<bool> g_withheld{false};

// The product folder, none while it is withheld.
std::optional<std::filesystem::path> usable_product_dir() {
  if (g_withheld.load()) return std::nullopt;
  return product_dir();
}

// Exists in the sense of "its metadata can be read" (links followed).
bool metadata_readable(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// A file of the product folder, or "No config directory".
Result<std::filesystem::path> product_file(std::string_view name) {
  auto product = usable_product_dir();
  if (!product) return fail(std::string(kNoConfigDirectory));
  return *product / name;
}

}  // namespace

void withhold_product_folder() { g_withheld.store(true); }

bool product_folder_withheld() { return g_withheld.load(); }

Result<std::filesystem::path> settings_path() {
  auto product = usable_product_dir();
  auto legacy = legacy_product_dir();
  if (!product || !legacy) return fail(std::string(kNoConfigDirectory));
  std::filesystem::path current = *product / kSettingsFileName;
  if (metadata_readable(current)) return current;
  std::filesystem::path earlier = *legacy / kSettingsFileName;
  if (metadata_readable(earlier)) return earlier;
  return current;
}

Result<std::filesystem::path> harness_db_path() {
  auto product = usable_product_dir();
  if (!product) return fail(std::string(kDataDirUnavailable));
  return *product / kHarnessDbFileName;
}

Result<std::filesystem::path> legacy_token_path() { return product_file(kLegacyTokenFileName); }

Result<std::filesystem::path> token_origin_path() { return product_file(kTokenOriginFileName); }

}  // namespace tessarune
