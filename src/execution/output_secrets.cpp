/*
 * Keeps one process-wide list of secret forms behind a mutex, so threads can add and read them
 * concurrently.
 */
#include "execution/output_secrets.h"

#include <algorithm>
#include <mutex>

namespace tessarune {
namespace {

struct KnownSecrets {
  std::mutex mutex;
  std::vector<SecretForm> forms;
};

// Created on first use; C++ makes this initialisation thread-safe.
KnownSecrets& known_secrets() {
  static KnownSecrets secrets;
  return secrets;
}

}  // namespace

void remember_output_secret(const std::vector<SecretForm>& forms) {
  KnownSecrets& secrets = known_secrets();
  std::lock_guard lock(secrets.mutex);
  for (const SecretForm& form : forms) {
    // An empty text would match at every position of an output.
    if (form.text.empty()) continue;
    const bool known = std::ranges::any_of(secrets.forms, [&](const SecretForm& k) { return k.text == form.text; });
    if (!known) secrets.forms.push_back(form);
  }
}

std::vector<SecretForm> known_output_secret_forms() {
  KnownSecrets& secrets = known_secrets();
  std::lock_guard lock(secrets.mutex);
  // The copy is made under the lock, so callers use it without holding the mutex.
  return secrets.forms;
}

}  // namespace tessarune
