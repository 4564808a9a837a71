#pragma once
// Whether a bridge token can be read for a device, as the page's state shows it. In
// the desktop the look-up is a Secret Service call over D-Bus, and the state is
// snapshotted for every page event, so a token found is remembered: it is looked up
// again only after a token was stored or deleted (bridge_token_changes) or for
// another store or device. A miss is never remembered.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace tessarune {

class BridgeTokenPresence {
 public:
  // read_bridge_token(store, account) found a token, read again only when the kept
  // answer may be out of date.
  bool token_found(CredentialStore& store, std::string_view account);

 private:
  // A token found by a read that began with this count of changes.
  struct Known {
    const CredentialStore* store = nullptr;
    std::string account;
    std::uint64_t token_changes = 0;  // bridge_token_changes() before the read
  };
  std::mutex mutex_;
  std::optional<Known> known_;
};

}  // namespace tessarune
