#include "state/bridge_token_presence.h"

#include "state/bridge_token.h"

namespace tessarune {

bool BridgeTokenPresence::token_found(CredentialStore& store, std::string_view account) {
  std::lock_guard lock(mutex_);
  // Taken before the read: a change finished during the read makes the answer stale.
  const std::uint64_t changes = bridge_token_changes();
  if (known_ && known_->store == &store && known_->account == account && known_->token_changes == changes)
    return true;
  const bool found = read_bridge_token(store, account).has_value();
  // Only a token found is kept: a miss may be a store that could not be reached
  // for the moment, and is looked up again next time.
  if (found) known_ = Known{.store = &store, .account = std::string(account), .token_changes = changes};
  else known_.reset();
  return found;
}

}  // namespace tessarune
