/*
 * Reads, stores and deletes the bridge token, with the credential store as its main place and a
 * legacy file as the fallback for reading. Store and delete each end by raising a process-wide
 * counter, which lets a caller that remembers an answer notice that it may be out of date. Reading
 * leaves the counter alone. The legacy file passes checks of owner, mode, size and content before
 * its text is taken as a token.
 */
#include "state/bridge_token.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/regular_file.h"
#include "records/json/utf8.h"
#include "state/bridge_token_origin.h"
#include "state/data_paths.h"

namespace tessarune {

std::string TokenEntry::label() const { return account + "." + std::string(kTokenService); }

Result<std::string> TokenEntry::read_secret() const { return store->read_secret(kTokenService, account); }

Result<void> TokenEntry::write_secret(std::string_view secret) const {
  return store->write_secret(kTokenService, account, label(), secret);
}

Result<void> TokenEntry::delete_secret() const { return store->delete_secret(kTokenService, account); }

Result<TokenEntry> open_token_entry(CredentialStore& store, std::string_view account) {
  if (account.empty()) return fail("Invalid credential entry: the account is empty");
  return TokenEntry{&store, std::string(account)};
}

namespace {

// Atomic because readers compare it without a lock around the token itself; only a difference
// between two readings matters, not the value.
std::atomic<std::uint64_t> token_changes{0};

// A token goes into a header line: no byte of it may end or break the line.
bool is_control_byte(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control bytes
  // without this cast.
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::optional<std::string> read_legacy_token_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path, LinkPolicy::refuse);
  if (!file) return std::nullopt;
  const struct stat& status = file->status();
  // The mask covers the group and other bits: 0600 gives 0 and passes, 0640 gives 040 and is
  // refused.
  if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) return std::nullopt;
  if (status.st_size > static_cast<off_t>(kLegacyTokenFileLimit)) return std::nullopt;
  // Read one byte past the limit: a file that grew since counts as too large too.
  auto text = file->read_at_most(kLegacyTokenFileLimit + 1);
  if (!text || text->size() > kLegacyTokenFileLimit || !is_valid_utf8(*text)) return std::nullopt;
  std::string_view token = trim_unicode_white_space(*text);
  if (token.empty() || std::ranges::any_of(token, is_control_byte)) return std::nullopt;
  return std::string(token);
}

std::optional<std::string> read_bridge_token(CredentialStore& store, std::string_view account) {
  if (auto entry = open_token_entry(store, account)) {
    if (auto token = entry->read_secret()) return std::move(*token);
  }
  // Reached after any failed look-up in the store, not only when it holds no token.
  auto path = legacy_token_path();
  if (!path) return std::nullopt;
  return read_legacy_token_file(*path);
}

Result<void> store_bridge_token(CredentialStore& store, std::string_view account, std::string_view token) {
  TokenEntry entry = TRY(open_token_entry(store, account));
  Result<void> written = entry.write_secret(token);
  // Counted whatever the outcome: a failed write may still have changed the entry.
  token_changes.fetch_add(1);
  return written;
}

void delete_bridge_token(CredentialStore& store, std::string_view account) {
  if (auto path = legacy_token_path()) ::unlink(path->c_str());
  if (auto entry = open_token_entry(store, account)) (void)entry->delete_secret();
  delete_token_origin();
  // Raised after the removals: were it raised first, a read begun between the two could find the
  // old token and be remembered under the new count.
  token_changes.fetch_add(1);
}

std::uint64_t bridge_token_changes() { return token_changes.load(); }

}  // namespace tessarune
