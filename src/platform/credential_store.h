#pragma once
// The system's store of secrets, reached by a service name and an account name.
// The running program uses the desktop's Secret Service; tests may put a store of
// their own behind the same interface.

#include <memory>
#include <string>
#include <string_view>

#include "records/result.h"

namespace tessarune {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret exactly as stored. Fails when there is none, when the store cannot
  // be reached, or when the stored value is no UTF-8 text.
  virtual Result<std::string> read_secret(std::string_view service, std::string_view account) = 0;
  // Stores the secret, replacing one stored earlier under the same names; the label
  // is what a keyring manager shows.
  virtual Result<void> write_secret(std::string_view service, std::string_view account, std::string_view label,
                                    std::string_view secret) = 0;
  // Removes the secret; fails when there was none or the store cannot be reached.
  virtual Result<void> delete_secret(std::string_view service, std::string_view account) = 0;
};

using SharedCredentialStore = std::shared_ptr<CredentialStore>;

// The Secret Service of the user's session (gnome-keyring, KWallet and others),
// through libsecret, in the default collection.
SharedCredentialStore make_secret_service_store();

}  // namespace tessarune
