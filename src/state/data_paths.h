#pragma once
// The files of the product folder: the settings file (or the one an earlier
// version left in the legacy folder), the harness database, the legacy token file
// and the record of the token's Worker. A start that goes on without the claim of
// the folder (data_folder_claim.h) withholds them all: each path below then fails as
// it does without a user configuration folder.

#include <filesystem>
#include <string_view>

#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kNoConfigDirectory = "No config directory";
inline constexpr std::string_view kDataDirUnavailable =
    "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory";

inline constexpr std::string_view kSettingsFileName = "config.json";
inline constexpr std::string_view kHarnessDbFileName = "harness.db";
inline constexpr std::string_view kLegacyTokenFileName = "auth.token";
inline constexpr std::string_view kTokenOriginFileName = "token_origin.json";

// From now on, for the rest of the process, every path below fails.
void withhold_product_folder();
bool product_folder_withheld();

// The product folder's "config.json" when it exists; else the legacy folder's when
// that one exists; else the product folder's. "No config directory" when there is
// no user configuration folder.
Result<std::filesystem::path> settings_path();
// The product folder's "harness.db" (nothing is created), or the
// PLATFORM_DATA_DIR_UNAVAILABLE text.
Result<std::filesystem::path> harness_db_path();
// The product folder's "auth.token", or "No config directory".
Result<std::filesystem::path> legacy_token_path();
// The product folder's "token_origin.json" (which Worker issued the bridge token), or
// "No config directory".
Result<std::filesystem::path> token_origin_path();

}  // namespace tessarune
