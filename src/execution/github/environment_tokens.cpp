/*
 * Moves the token variables from the process environment into a map guarded by a mutex, and serves
 * them from there. Taking a variable also registers a plausible token for redaction. Lookups and
 * the filling of child environments read the same map, so they find taken values only after the
 * take has run.
 */
#include "execution/github/environment_tokens.h"

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>

#include "execution/github/github_credentials.h"
#include "execution/github/github_token.h"
#include "platform/process_secrecy.h"
#include "records/json/utf8.h"
#include "secrets/output_secrets.h"

namespace tessarune {
namespace {

constexpr std::array<const char*, 2> kTokenVariables = {"GH_TOKEN", "GITHUB_TOKEN"};

// The transparent comparison allows lookup by string_view without building a string.
struct TakenVariables {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

TakenVariables& taken_variables() {
  static TakenVariables taken;
  return taken;
}

}  // namespace

void take_github_token_variables() {
  TakenVariables& taken = taken_variables();
  std::lock_guard lock(taken.mutex);
  for (const char* name : kTokenVariables) {
    std::optional<std::string> value = take_environment_variable(name);
    if (!value) continue;
    const std::string_view trimmed = trim_unicode_white_space(*value);
    if (is_plausible_github_token(trimmed)) remember_output_secret(github_credential_forms(trimmed));
    // The untrimmed value is stored. The move must come last, because `trimmed` points into
    // `value`.
    taken.values.insert_or_assign(name, std::move(*value));
  }
}

std::optional<std::string> github_token_variable(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  TakenVariables& taken = taken_variables();
  std::lock_guard lock(taken.mutex);
  auto found = taken.values.find(name);
  if (found == taken.values.end()) return std::nullopt;
  return found->second;
}

void add_taken_github_token_variables(ChildEnvironment& env) {
  TakenVariables& taken = taken_variables();
  std::lock_guard lock(taken.mutex);
  // An entry already in `env` is kept.
  for (const auto& [name, value] : taken.values) env.try_emplace(name, value);
}

}  // namespace tessarune
