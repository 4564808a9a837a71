#include "secrets/output_redaction.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tessarune {
namespace {

// The three forms of a GitHub token in the order they must be replaced: the header
// form's Base64 ends with the token's own Base64 (the 15-byte prefix encodes to
// exactly 20 characters), so the header goes first.
const std::vector<SecretForm> kTokenForms = {
    {"eC1hY2Nlc3MtdG9rZW46Z2hwX3NlY3JldDEyMzQ=", "[REDACTED_GITHUB_AUTH_HEADER]"},
    {"Z2hwX3NlY3JldDEyMzQ=", "[REDACTED_GITHUB_TOKEN_BASE64]"},
    {"ghp_secret1234", "[REDACTED_GITHUB_TOKEN]"},
};

TEST(OutputRedaction, ReplacesEachFormInOrder) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing to hide\n", "nothing to hide\n"},
      {"", ""},
      {"token=ghp_secret1234 again ghp_secret1234", "token=[REDACTED_GITHUB_TOKEN] again [REDACTED_GITHUB_TOKEN]"},
      {"Authorization: basic eC1hY2Nlc3MtdG9rZW46Z2hwX3NlY3JldDEyMzQ=\n",
       "Authorization: basic [REDACTED_GITHUB_AUTH_HEADER]\n"},
      {"b64 Z2hwX3NlY3JldDEyMzQ= alone", "b64 [REDACTED_GITHUB_TOKEN_BASE64] alone"},
      {"split ghp_secr\net1234", "split ghp_secr\net1234"},
      {"ghp_secret1234ghp_secret1234", "[REDACTED_GITHUB_TOKEN][REDACTED_GITHUB_TOKEN]"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secret_forms(c.text, kTokenForms), c.expected) << c.text;
  EXPECT_EQ(redact_secret_forms("ghp_secret1234", {}), "ghp_secret1234");
  EXPECT_EQ(redact_secret_forms("aaaa", {{"", "[X]"}}), "aaaa");  // an empty form is ignored
  // Non-overlapping from the start: "aaa" in "aaaa" is replaced once.
  EXPECT_EQ(redact_secret_forms("aaaa", {{"aaa", "[X]"}}), "[X]a");
}

std::string redact_in_pieces(const std::string& text, const std::vector<std::size_t>& cuts,
                             const std::vector<SecretForm>& forms) {
  StreamRedactor redactor(forms);
  std::string out;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    redactor.feed(std::string_view(text).substr(from, cut - from), out);
    from = cut;
  }
  redactor.feed(std::string_view(text).substr(from), out);
  redactor.finish(out);
  return out;
}

TEST(OutputRedaction, TheStreamGivesTheWholeTextsResultWhereverThePiecesAreCut) {
  const std::string text =
      "a ghp_secret1234 b Authorization: basic eC1hY2Nlc3MtdG9rZW46Z2hwX3NlY3JldDEyMzQ= c Z2hwX3NlY3JldDEyMzQ= "
      "ghp_secret123 ghp_secret1234ghp_secret1234 end";
  const std::string expected = redact_secret_forms(text, kTokenForms);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(redact_in_pieces(text, {cut}, kTokenForms), expected) << "cut at " << cut;
  }
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size(); at += 1 + random() % 9) cuts.push_back(at);
    EXPECT_EQ(redact_in_pieces(text, cuts, kTokenForms), expected) << "round " << round;
  }
  const std::string overlapping(50, 'a');
  EXPECT_EQ(redact_in_pieces(overlapping, {1, 2, 7, 20}, {{"aaa", "[X]"}}),
            redact_secret_forms(overlapping, {{"aaa", "[X]"}}));
}

}  // namespace
}  // namespace tessarune
