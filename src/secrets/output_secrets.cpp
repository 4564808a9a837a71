/*
 * Keeps one process-wide list of secret forms and replaces them in texts and JSON values.
 * Remembering appends under the mutex, then raises a flag; both redact functions work on a copy of
 * the list, so the lock is not held while text is scanned.
 */
#include "secrets/output_secrets.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "records/json/string_values.h"

namespace tessarune {
namespace {

struct KnownSecrets {
  std::mutex mutex;
  std::vector<SecretForm> forms;
  // Read without the lock by the texts that pass through while nothing is known.
  std::atomic<bool> any{false};
};

KnownSecrets& known_secrets() {
  static KnownSecrets secrets;
  return secrets;
}

}  // namespace

void remember_output_secret(const std::vector<SecretForm>& forms) {
  KnownSecrets& secrets = known_secrets();
  std::lock_guard lock(secrets.mutex);
  for (const SecretForm& form : forms) {
    if (form.text.empty()) continue;
    // Only the text is compared: a form with a known text but another marker is dropped, and the
    // first marker stays.
    const bool known = std::ranges::any_of(secrets.forms, [&](const SecretForm& k) { return k.text == form.text; });
    if (!known) secrets.forms.push_back(form);
  }
  // Set after the forms are in the list and never cleared, as the list only grows.
  if (!secrets.forms.empty()) secrets.any.store(true, std::memory_order_release);
}

std::vector<SecretForm> known_output_secret_forms() {
  KnownSecrets& secrets = known_secrets();
  if (!secrets.any.load(std::memory_order_acquire)) return {};
  std::lock_guard lock(secrets.mutex);
  return secrets.forms;
}

std::string redact_known_output_secrets(std::string_view text) {
  const std::vector<SecretForm> forms = known_output_secret_forms();
  return forms.empty() ? std::string(text) : redact_secret_forms(text, forms);
}

JsonValue redact_known_output_secrets(JsonValue value) {
  const std::vector<SecretForm> forms = known_output_secret_forms();
  if (forms.empty()) return value;
  return map_string_values(value, [&](std::string_view text) { return redact_secret_forms(text, forms); });
}

}  // namespace tessarune
