/*
 * Checks the rules that decide from a path's text whether a file may be read, and the wildcard
 * matcher for names. `check_read_policy` weighs the final name and its extension and answers a
 * verdict with a reason code when it blocks. `final_name_of` and `lower_extension_of` are tested
 * separately, since their edge cases explain many verdicts. The matcher is checked for its meaning
 * and then for its behaviour on patterns full of stars.
 */
#include "mutation/read_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "mutation/wildcard_match.h"

namespace tessarune {
namespace {

TEST(ReadPolicy, JudgesByNameAndExtension) {
  struct Case {
    std::string path;
    std::string reason;  // empty: readable
  };
  const std::string sensitive = "sensitive_file_policy";
  const std::string extensionless = "extensionless_file_blocked";
  // The sensitive check comes before the extension, so `.pem` is sensitive although it has no
  // extension. Exempted names need their exact case: `.Env.Example` is judged by its extension
  // instead. Only the last extension counts, which is why `key.pem.txt` is readable and
  // `archive.tar.gz` is reported as `gz`. A trailing separator or `.` does not hide the name
  // before it.
  const Case cases[] = {
      {"/w/.env", sensitive},
      {"/w/.ENV", sensitive},
      {"/w/Credentials", sensitive},
      {"/w/SERVER.PEM", sensitive},
      {"/w/deploy.key", sensitive},
      {"/w/.pem", sensitive},
      {"/w/id_rsa", sensitive},
      {"/w/.git-credentials", sensitive},
      {"/w/.env.production", sensitive},
      {"/w/.env/", sensitive},
      {"/w/.env/.", sensitive},
      {"/w/.env.example", ""},
      {"/w/.env.sample", ""},
      {"/w/.env.template", ""},
      {"/w/.Env.Example", "unsupported_extension_example"},
      {"/w/Makefile", ""},
      {"/w/makefile", extensionless},
      {"/w/Cargo.lock", ""},
      {"/w/other.lock", "unsupported_extension_lock"},
      {"/w/README", extensionless},
      {"/w/.bashrc", extensionless},
      {"/w/notes.TXT", ""},
      {"/w/archive.tar.gz", "unsupported_extension_gz"},
      {"/w/name.", "unsupported_extension_"},
      {"/w/id_rsa.pub", "unsupported_extension_pub"},
      {"/w/key.pem.txt", ""},
      {"/w/..hidden", "unsupported_extension_hidden"},
      {"/w/main.rs", ""},
      {"/", extensionless},
      {"/w/..", extensionless},
      // A name that is not UTF-8 is no name for the name lists; its extension still counts.
      {"/w/\xff.txt", ""},
      {"/w/\xff", extensionless},
      {"/w/x.\xff", extensionless},
  };
  for (const Case& c : cases) {
    ReadPolicyVerdict verdict = check_read_policy(c.path);
    if (c.reason.empty()) {
      // A default verdict means readable with no reason, so a stray reason on an allowed path
      // fails too.
      EXPECT_EQ(verdict, ReadPolicyVerdict{}) << c.path << ": " << verdict.blocked_reason.value_or("");
    } else {
      EXPECT_EQ(verdict, (ReadPolicyVerdict{false, c.reason})) << c.path;
    }
  }
}

TEST(ReadPolicy, ExtensionsAndFinalNames) {
  EXPECT_EQ(lower_extension_of("/w/Report.PDF"), "pdf");
  // An empty extension and none at all are different answers: a trailing dot gives the empty one,
  // a leading dot none. The policy turns the first into `unsupported_extension_` and the second
  // into `extensionless_file_blocked`.
  EXPECT_EQ(lower_extension_of("/w/name."), "");
  EXPECT_EQ(lower_extension_of("/w/.bashrc"), std::nullopt);
  EXPECT_EQ(lower_extension_of("/w/folder"), std::nullopt);
  EXPECT_EQ(lower_extension_of("/w/a.tar.GZ/"), "gz");
  EXPECT_EQ(final_name_of("/w/a/"), "a");
  EXPECT_EQ(final_name_of("/"), std::nullopt);
  EXPECT_EQ(final_name_of("/w/a/.."), std::nullopt);
}

TEST(WildcardMatch, AnchoredStarsAndQuestionMarksOverCharacters) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  // The pattern must cover the whole name, so `*.rs` rejects `main.rs.bak`. A star may take
  // nothing, a question mark takes exactly one character: `*?*` needs at least one. In `a*b*c`
  // against `aXbYc` the stars take `X` and `Y`; without the final `c` there is no match.
  const Case cases[] = {
      {"*.rs", "main.rs", true},
      {"*.rs", "main.rs.bak", false},
      {"a?c", "abc", true},
      {"a?c", "abbc", false},
      {"a?c", "ac", false},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*a*", "banana", true},
      {"**", "x", true},
      {"*?*", "", false},
      {"ma?n.*", "main.rs", true},
      {"?.txt", "\xc3\xa9.txt", true},  // one character, two bytes
      {"??.txt", "\xc3\xa9.txt", false},
      {"\xc3\xa9*", "\xc3\xa9t\xc3\xa9", true},
      {"a\\*", "a\\bc", true},  // no escape: the backslash is a character
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

TEST(WildcardMatch, ManyStarsAgainstALongNameAnswerAtOnce) {
  // A matcher that tries every split between the stars would not finish on this. No time is
  // measured, so such a regression shows as a test that hangs.
  const std::string pattern = std::string(200, '*') + "b" + std::string(200, '*') + "c";
  const std::string name(100000, 'a');
  EXPECT_FALSE(wildcard_match(pattern, name));
  EXPECT_TRUE(wildcard_match(pattern, name + "bc"));
  std::string alternating;
  // Here letters stand between the stars, so merging neighbouring stars is not enough to stay
  // fast. The name has no `b`, and the mismatch appears only at the pattern's last character.
  for (int i = 0; i < 200; ++i) alternating += "*a";
  EXPECT_FALSE(wildcard_match(alternating + "b", std::string(20000, 'a')));
}

}  // namespace
}  // namespace tessarune
