#include "secrets/output_secrets.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessarune {
namespace {

bool known(const std::string& text) {
  const std::vector<SecretForm> forms = known_output_secret_forms();
  return std::ranges::count_if(forms, [&](const SecretForm& form) { return form.text == text; }) == 1;
}

TEST(OutputSecrets, ASecretOnceRememberedStaysKnownOnceInItsOrder) {
  remember_output_secret({{"outer-secret-form-0001", "[A]"}, {"secret-form-0001", "[B]"}, {"", "[C]"}});
  remember_output_secret({{"secret-form-0001", "[B]"}});
  EXPECT_TRUE(known("outer-secret-form-0001"));
  EXPECT_TRUE(known("secret-form-0001"));
  EXPECT_FALSE(known(""));
  const std::vector<SecretForm> forms = known_output_secret_forms();
  auto position = [&](const std::string& text) {
    return std::ranges::find_if(forms, [&](const SecretForm& form) { return form.text == text; });
  };
  EXPECT_LT(position("outer-secret-form-0001"), position("secret-form-0001"));
  EXPECT_EQ(redact_secret_forms("x outer-secret-form-0001 secret-form-0001", forms), "x [A] [B]");
}

}  // namespace
}  // namespace tessarune
