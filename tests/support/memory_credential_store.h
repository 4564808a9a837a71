/*
 * Keeps secrets in a map under one mutex, so code written against CredentialStore runs without the
 * platform's own storage. Reading, writing and deleting check the unreachable flag before they
 * touch the map, so a refused call changes nothing and the entries are back once the flag is
 * cleared.
 */
#pragma once
// A credential store in memory for tests, which can also play a store that cannot
// be reached.

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/credential_store.h"

namespace tessarune::test {

class MemoryCredentialStore final : public CredentialStore {
 public:
  struct Entry {
    std::string label;
    std::string secret;
  };

  Result<std::string> read_secret(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(kUnreachable);
    auto found = entries_.find(key(service, account));
    if (found == entries_.end()) return fail("No matching entry found in secure storage");
    return found->second.secret;
  }
  Result<void> write_secret(std::string_view service, std::string_view account, std::string_view label,
                            std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(kUnreachable);
    // Replaces an earlier entry whole, label included.
    entries_[key(service, account)] = Entry{std::string(label), std::string(secret)};
    return {};
  }
  Result<void> delete_secret(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (unreachable_) return fail(kUnreachable);
    // erase answers how many entries went, so deleting the same pair twice fails the second time.
    if (entries_.erase(key(service, account)) == 0) return fail("No matching entry found in secure storage");
    return {};
  }

  void set_unreachable(bool unreachable) {
    std::lock_guard lock(mutex_);
    unreachable_ = unreachable;
  }
  std::map<std::pair<std::string, std::string>, Entry> entries() {
    // Works even while the store plays unreachable, so a test can check that nothing was written.
    std::lock_guard lock(mutex_);
    return entries_;
  }

  static constexpr const char* kUnreachable = "Couldn't access platform secure storage: no session bus";

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    // A pair, not a joined string, keeps ("a", "bc") and ("ab", "c") apart.
    return {std::string(service), std::string(account)};
  }
  std::mutex mutex_;
  bool unreachable_ = false;
  std::map<std::pair<std::string, std::string>, Entry> entries_;
};

}  // namespace tessarune::test
