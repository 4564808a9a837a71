// The credential store on the Secret Service D-Bus API, through libsecret's
// synchronous calls (each runs its own main context, so any thread may call them).

#include <libsecret/secret.h>

#include <string>

#include "platform/credential_store.h"

namespace tessarune {
namespace {

const SecretSchema* token_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &schema;
}

// The texts go to C calls, where an embedded NUL would cut them short and name
// another entry.
Result<std::string> c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return fail("Platform secure storage failure: a name or secret holds a NUL character");
  return std::string(text);
}

// A failure to reach the service (no session bus, no Secret Service on it) reads
// differently from a failure inside it.
Failure store_failure(GError* error) {
  std::string reason = error->message != nullptr ? error->message : "unknown error";
  bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  g_error_free(error);
  return fail((unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") +
              reason);
}

inline constexpr const char* kNoEntry = "No matching entry found in secure storage";

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::string> read_secret(std::string_view service, std::string_view account) override {
    std::string service_text = TRY(c_text(service));
    std::string account_text = TRY(c_text(account));
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(token_schema(), nullptr, &error, "service", service_text.c_str(),
                                                "account", account_text.c_str(), nullptr);
    if (error != nullptr) return store_failure(error);
    // Also none when the stored value is no UTF-8 text.
    if (secret == nullptr) return fail(kNoEntry);
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  Result<void> write_secret(std::string_view service, std::string_view account, std::string_view label,
                            std::string_view secret) override {
    std::string service_text = TRY(c_text(service));
    std::string account_text = TRY(c_text(account));
    std::string label_text = TRY(c_text(label));
    std::string secret_text = TRY(c_text(secret));
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), secret_text.c_str(),
                                   nullptr, &error, "service", service_text.c_str(), "account", account_text.c_str(),
                                   nullptr);
    if (error != nullptr) return store_failure(error);
    if (!stored) return fail("Platform secure storage failure: the secret was not stored");
    return {};
  }

  Result<void> delete_secret(std::string_view service, std::string_view account) override {
    std::string service_text = TRY(c_text(service));
    std::string account_text = TRY(c_text(account));
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(token_schema(), nullptr, &error, "service", service_text.c_str(),
                                                  "account", account_text.c_str(), nullptr);
    if (error != nullptr) return store_failure(error);
    if (!removed) return fail(kNoEntry);
    return {};
  }
};

}  // namespace

SharedCredentialStore make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace tessarune
