#pragma once
// The bridge token that device sign-in yields: kept in the credential store under
// the service "tessarune" and the device id, never cached. An "auth.token" file
// that earlier versions wrote in the product folder is still read when the store
// has no token, and removed at sign-out; it is never written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kTokenService = "tessarune";

// The credential-store entry of one account (a device id) under the service
// "tessarune".
struct TokenEntry {
  CredentialStore* store;
  std::string account;

  // "<account>.tessarune", the name a keyring manager shows.
  std::string label() const;
  Result<std::string> read_secret() const;
  Result<void> write_secret(std::string_view secret) const;
  Result<void> delete_secret() const;
};

// Fails for an empty account, which names no device.
Result<TokenEntry> open_token_entry(CredentialStore& store, std::string_view account);

// The store's token exactly as stored (an empty one included); when the store
// cannot give one, the legacy file's trimmed text unless that is empty; otherwise
// none. Failures are not reported.
std::optional<std::string> read_bridge_token(CredentialStore& store, std::string_view account);

// Stores the token (replacing an earlier one); fails with the store's description.
// The legacy file is left as it is.
Result<void> store_bridge_token(CredentialStore& store, std::string_view account, std::string_view token);

// Removes the legacy file, then the store's entry, then the record of the token's
// Worker (bridge_token_origin.h); nothing found is no failure.
void delete_bridge_token(CredentialStore& store, std::string_view account);

// How many times store_bridge_token and delete_bridge_token have finished in this
// process, the two being the only writers of the token: an answer of
// read_bridge_token stays true while this count has not moved since the read began.
std::uint64_t bridge_token_changes();

// No token file of an earlier version came near this size.
inline constexpr std::size_t kLegacyTokenFileLimit = 4096;

// The legacy file's text with white space trimmed; none when the trimmed text is
// empty or the file cannot be used. The file counts only when it is a regular
// file (not a link) owned by this user and closed to group and others, like an SSH
// key, of at most 4096 bytes, holding a token without control characters; any other
// file counts as absent (a huge one is not read).
std::optional<std::string> read_legacy_token_file(const std::filesystem::path& path);

}  // namespace tessarune
