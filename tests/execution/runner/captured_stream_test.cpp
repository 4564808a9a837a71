#include "execution/runner/captured_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarune {
namespace {

// The three forms of a GitHub token in the order they must be replaced: the header
// form's Base64 ends with the token's own Base64 (the 15-byte prefix encodes to
// exactly 20 characters), so the header goes first.
const std::vector<SecretForm> kCapturedTokenForms = {
    {"eC1hY2Nlc3MtdG9rZW46Z2hwX3NlY3JldDEyMzQ=", "[REDACTED_GITHUB_AUTH_HEADER]"},
    {"Z2hwX3NlY3JldDEyMzQ=", "[REDACTED_GITHUB_TOKEN_BASE64]"},
    {"ghp_secret1234", "[REDACTED_GITHUB_TOKEN]"},
};

TEST(StreamCapture, KeepsTheFirstBytesUpToTheCap) {
  struct Case {
    std::size_t written;
    std::size_t kept;
    bool truncated;
  };
  for (const Case& c :
       {Case{0, 0, false}, Case{99, 99, false}, Case{100, 100, false}, Case{101, 100, true}, Case{5000, 100, true}}) {
    StreamCapture capture(100, {});
    const std::string bytes(c.written, 'x');
    for (std::size_t at = 0; at < bytes.size(); at += 7) capture.take(std::string_view(bytes).substr(at, 7));
    capture.finish();
    CapturedStream kept = std::move(capture).result();
    EXPECT_EQ(kept.bytes.size(), c.kept) << c.written;
    EXPECT_EQ(kept.truncated, c.truncated) << c.written;
  }
}

TEST(StreamCapture, RedactsBeforeTheCapCutsSoNoPrefixOfASecretIsKept) {
  // The token starts a few bytes before the cap at every offset: the kept bytes
  // never end in a piece of it.
  const std::string token = "ghp_secret1234";
  for (std::size_t before_cap = 1; before_cap <= token.size() + 2; ++before_cap) {
    StreamCapture capture(100, kCapturedTokenForms);
    const std::string text = std::string(100 - before_cap, '.') + token + std::string(40, '.');
    capture.take(text.substr(0, 95));
    capture.take(text.substr(95));
    capture.finish();
    CapturedStream kept = std::move(capture).result();
    EXPECT_TRUE(kept.truncated);
    EXPECT_EQ(kept.bytes.size(), 100U);
    EXPECT_EQ(kept.bytes.find("ghp_"), std::string::npos) << kept.bytes;
    EXPECT_EQ(kept.bytes.substr(100 - before_cap), std::string("[REDACTED_GITHUB_TOKEN]").substr(0, before_cap));
  }
}

}  // namespace
}  // namespace tessarune
