// Credential redaction of stored harness texts and the task-text sanitiser.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execution/base64.h"
#include "execution/github/github_credentials.h"
#include "harness/events/secret_redaction.h"
#include "secrets/output_secrets.h"

namespace tessarune {
namespace {

struct Case {
  std::string input;
  std::string output;
  bool applied;
};

TEST(SecretRedaction, ReplacesEachMarkerAndItsValueUpToATerminator) {
  const std::vector<Case> cases = {
      {"token ghp_abc123 here", "token [REDACTED] here", true},
      {"github_pat_11AB_cd", "[REDACTED]", true},
      // GitHub's OAuth, user-to-server, server-to-server and refresh tokens.
      {"gho_16C7e42F292c6912E7710c838347Ae178B4a!", "[REDACTED]", true},
      {"GH_TOKEN=ghu_abc,GH2=ghs_def;x ghr_0ghr_1", "GH_TOKEN=[REDACTED],GH2=[REDACTED];x [REDACTED]", true},
      {"key sk-live-1", "key [REDACTED]", true},
      {"xoxb-1-2 xoxp-3-4", "[REDACTED] [REDACTED]", true},
      {"sq0csp-XYZ;next", "[REDACTED];next", true},
      {"run --password=hunter2 now", "run --[REDACTED] now", true},
      {"Authorization: Bearer abc.def", "Authorization: [REDACTED]", true},
      {"echo 'password=hunter2'", "echo '[REDACTED]'", true},
      {"https://x/?a=1&api_key=K1&b=2", "https://x/?a=1&[REDACTED]&b=2", true},
      {"f(password=x) y", "f([REDACTED] y", true},  // a parenthesis belongs to the value
      {"client_secret=s db_password=p", "client_[REDACTED] db_[REDACTED]", true},
      {"a task-runner", "a ta[REDACTED]", true},
      {"Basic auth is easy", "[REDACTED] is easy", true},
      {"ends with password=", "ends with [REDACTED]", true},
      {"apikey=1,access_token=2\"", "[REDACTED],[REDACTED]\"", true},
      {"passwd=x\u00a0tail", "[REDACTED]\u00a0tail", true},  // a no-break space ends the value
      {"secret=a\u2003b", "[REDACTED]\u2003b", true},
      // A name=value pair whose value begins with a token prefix ends as one replacement.
      {"password=ghp_abc def", "[REDACTED] def", true},
      // Left alone: other letter cases, a blank before "=", lower-case schemes, a line break.
      {"PASSWORD=x Password=y", "PASSWORD=x Password=y", false},
      {"password =x", "password =x", false},
      {"bearer x basic y", "bearer x basic y", false},
      {"Bearer\nx", "Bearer\nx", false},
      {"nothing to see", "nothing to see", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    const RedactedText out = redact_secrets(c.input);
    EXPECT_EQ(out.text, c.output) << c.input;
    EXPECT_EQ(out.applied, c.applied) << c.input;
  }
}

TEST(SecretRedaction, APrivateKeyBlockGoesWholeToItsEndLine) {
  const std::string rsa =
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nMIIEow+IBAAKCAQEA/x\n-----END RSA PRIVATE KEY-----";
  const std::vector<Case> cases = {
      {"key:\n" + rsa + "\nafter", "key:\n[REDACTED]\nafter", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXk=\n-----END OPENSSH PRIVATE KEY-----\n"
       "-----BEGIN PRIVATE KEY-----\nMC4CAQA=\n-----END PRIVATE KEY-----",
       "[REDACTED]\n[REDACTED]", true},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF=\n-----END PGP PRIVATE KEY BLOCK----- done",
       "[REDACTED] done", true},
      // Without its END line the key runs to the end of the text.
      {"cat id_ed25519\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNz", "cat id_ed25519\n[REDACTED]", true},
      // Certificates and public keys stay.
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----", false},
      {"-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----", false},
  };
  for (const Case& c : cases) {
    const RedactedText out = redact_credential_markers(c.input);
    EXPECT_EQ(out.text, c.output) << c.input;
    EXPECT_EQ(out.applied, c.applied) << c.input;
  }
}

// What one pass leaves, a second leaves as it is: a marker's value that runs through
// the dashes of an END line, and a key block whose removal joins an earlier BEGIN line
// to the text after it, each leave a BEGIN line that names a private key.
TEST(SecretRedaction, ASecondPassFindsNothingLeft) {
  const std::vector<Case> cases = {
      {"-----BEGIN x sk-abc-----END PRIVATE KEY tail -----x", "[REDACTED]", true},
      {"-----BEGIN a -----BEGIN PRIVATE KEY-----\nMC4=\n-----END PRIVATE KEY----- PRIVATE KEY -----z",
       "[REDACTED]", true},
  };
  for (const Case& c : cases) {
    const RedactedText out = redact_secrets(c.input);
    EXPECT_EQ(out.text, c.output) << c.input;
    EXPECT_EQ(out.applied, c.applied) << c.input;
    EXPECT_EQ(redact_secrets(out.text).text, out.text) << c.input;
  }
}

TEST(SecretRedaction, TheTokenThisProcessKnowsInEachOfItsForms) {
  // A token without a marker's prefix: only the known forms find it.
  const std::string token = "z1y2x3w4v5u6t7s8_harness";
  remember_output_secret(github_credential_forms(token));
  const RedactedText out = redact_secrets("plain " + token + " b64 " + encode_base64(token) + " header " +
                                          encode_base64("x-access-token:" + token));
  EXPECT_EQ(out.text,
            "plain [REDACTED_GITHUB_TOKEN] b64 [REDACTED_GITHUB_TOKEN_BASE64] header [REDACTED_GITHUB_AUTH_HEADER]");
  EXPECT_TRUE(out.applied);
  EXPECT_EQ(sanitize_task_text("title " + token, 200), "title [REDACTED_GITHUB_TOKEN]");
}

TEST(SecretRedaction, CapsStoredTextsAtAThousandBytesWithoutSplittingACharacter) {
  EXPECT_EQ(redact_secrets(std::string(1000, 'a')).text, std::string(1000, 'a'));
  const RedactedText cut = redact_secrets(std::string(1001, 'a'));
  EXPECT_EQ(cut.text, std::string(997, 'a') + "...");
  EXPECT_FALSE(cut.applied);

  const std::string two_byte = "\u00e9";
  std::string long_text;
  for (int i = 0; i < 1200; ++i) long_text += two_byte;  // 2400 bytes, 1200 characters
  const std::string capped = redact_secrets(long_text).text;
  std::string expected;
  for (int i = 0; i < 997; ++i) expected += two_byte;
  EXPECT_EQ(capped, expected + "...");  // 997 characters, more than 1000 bytes

  // Fewer characters than the cut keeps (400 of three bytes, 1200 bytes): kept whole,
  // without a "..." that would only grow at every later pass.
  std::string few;
  for (int i = 0; i < 400; ++i) few += "\u20ac";
  EXPECT_EQ(redact_secrets(few).text, few);
  EXPECT_EQ(sanitize_task_text(sanitize_task_text(few, 2000), 2000), few);
  const std::string cut_once = redact_secrets(long_text).text;
  EXPECT_EQ(redact_secrets(cut_once).text, cut_once);

  // Just over the cap before a replacement, under it after: not shortened.
  const std::string shrinking = std::string(985, 'a') + " password=0123456789abcdef";
  ASSERT_GT(shrinking.size(), 1000u);
  EXPECT_EQ(redact_secrets(shrinking).text, std::string(985, 'a') + " [REDACTED]");
}

TEST(SecretRedaction, SanitisesTaskTextsToTheirLimitInCharacters) {
  EXPECT_EQ(sanitize_task_text(std::string(200, 't'), 200), std::string(200, 't'));
  EXPECT_EQ(sanitize_task_text(std::string(201, 't'), 200), std::string(197, 't') + "...");
  EXPECT_EQ(sanitize_task_text(std::string(501, 'o'), 500), std::string(497, 'o') + "...");
  // The stored-text cap comes first: 1500 ASCII characters under 2000 become 997 and "...".
  EXPECT_EQ(sanitize_task_text(std::string(1500, 'x'), 2000), std::string(997, 'x') + "...");
  EXPECT_EQ(sanitize_task_text(std::string(1000, 'x'), 2000), std::string(1000, 'x'));
  // A credential is replaced before any cut, and a second pass changes nothing.
  const std::string once = sanitize_task_text("deploy with password=abc " + std::string(300, 'z'), 200);
  EXPECT_TRUE(once.starts_with("deploy with [REDACTED] zzz"));
  EXPECT_EQ(once.size(), 200u);
  EXPECT_EQ(sanitize_task_text(once, 200), once);

  // Multi-byte text is measured in characters and never split: 100 three-byte
  // characters fit a limit of 200; 201 of them keep 197 and gain "...".
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\u20ac";
  EXPECT_EQ(sanitize_task_text(hundred, 200), hundred);
  std::string many;
  for (int i = 0; i < 201; ++i) many += "\u20ac";
  std::string kept;
  for (int i = 0; i < 197; ++i) kept += "\u20ac";
  EXPECT_EQ(sanitize_task_text(many, 200), kept + "...");
}

}  // namespace
}  // namespace tessarune
