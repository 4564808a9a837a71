// The small text tests of command arguments: their kind, sensitive places, safe
// refspecs, Base64, and how a command is shown to the user.

#include <gtest/gtest.h>

#include "execution/argument_kind.h"
#include "execution/base64.h"
#include "execution/command_line.h"
#include "execution/git/git_refspec.h"
#include "execution/sensitive_arguments.h"
#include "permissions/shown_text.h"

namespace tessarune {
namespace {

using K = ArgumentKind;

TEST(ClassifyArgument, FirstRuleThatHoldsDecides) {
  const std::vector<std::pair<std::string, K>> cases = {
      {"-v", K::option},
      {"--file=/etc/x", K::option},
      {"-", K::option},
      {"https://example.com/x", K::network_url},
      {"SSH://host/repo", K::network_url},
      {"git://host/repo", K::network_url},
      {"file:///etc/passwd", K::explicit_path},
      {"FILE://localhost/x", K::explicit_path},
      {"C:/Windows", K::explicit_path},
      {"c:\\x", K::explicit_path},
      {"/abs", K::explicit_path},
      {"./rel", K::explicit_path},
      {"../up", K::explicit_path},
      {"~/x", K::explicit_path},
      {"~", K::explicit_path},
      {"\\\\server\\share", K::explicit_path},
      {"git@github.com:owner/repo.git", K::scp_remote},
      {"host.example:path", K::scp_remote},
      {"user@host:path", K::scp_remote},
      {"host:path", K::bare_word},  // neither "@" nor "." before the colon
      {"a/b:c", K::relative_path},
      {"x.y:", K::bare_word},  // a colon at the end makes no remote
      {"src/main.c", K::relative_path},
      {"dir\\file", K::relative_path},
      {".env", K::relative_path},
      {"status", K::bare_word},
      {"", K::bare_word},
      {"~user", K::bare_word},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(classify_argument(text), kind) << text;
}

TEST(SensitivePathArgument, SevenPlacesAnywhereInAnyCase) {
  for (std::string text : {"~/.ssh/id_rsa", "/home/u/.AWS/credentials", ".gnupg", "/etc/passwd", "prod.env",
                           ".Env.local", "/home/u/.git-credentials", "/proc/self/environ", "/PROC/1/cmdline"})
    EXPECT_TRUE(is_sensitive_path_argument(text)) << text;
  // Near misses: the folders "/etc" and "/proc" themselves, "etc/passwd" without its leading
  // slash, and "environment.ts", where no dot stands before "env".
  for (std::string text : {"/etc", "etc/passwd", "/proc", "src/environment.ts", "README.md", ""})
    EXPECT_FALSE(is_sensitive_path_argument(text)) << text;
  // The same stem as the near miss above; only the ending ".env" turns the verdict.
  EXPECT_TRUE(is_sensitive_path_argument("src/environment.env"));
}

TEST(SafeGitRefspec, Rules) {
  for (std::string text : {"main", "refs/heads/main", "feature/x_y-1.2", "+refs/*", "zweig/größe"})
    EXPECT_TRUE(is_safe_git_refspec(text)) << text;
  // These are std::string objects so that the last one can carry its length: from a bare literal,
  // "a\0b" would end at the NUL and only "a" would be tested.
  for (std::string text : {std::string(), std::string(257, 'a'), std::string("-main"), std::string("a..b"),
                           std::string("a b"), std::string("a~1"), std::string("a^"), std::string("src:dst"),
                           std::string("a\\b"), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_FALSE(is_safe_git_refspec(text)) << text;
  // The longest length that passes; 257 of the same letter are refused above, so length alone
  // decides between the two.
  EXPECT_TRUE(is_safe_git_refspec(std::string(256, 'a')));
}

TEST(Base64, Rfc4648Vectors) {
  // Lengths 0 to 6 go through each padding: one byte left over gives "==", two give "=", none
  // gives no padding. The bytes ff fe have the high bit set and must be read as unsigned: their
  // sextets 63, 63 and 56 give "//4=".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
      {"x-access-token:abc", "eC2wE8Gxl7YihJ4iPL22JWDp"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(encode_base64(bytes), text) << text;
}

TEST(CommandLine, PlainAndShownForms) {
  const std::vector<std::string> args = {"commit", "-m", "fix the bug", "it's", "a\\b", "line\nbreak", "", "tab\there",
                                         "nbsp\u00a0x", "plain/path"};
  // The plain form joins with single blanks and loses the borders between arguments; the empty
  // argument is visible only as two blanks in a row.
  EXPECT_EQ(plain_command_line("git", args), "git commit -m fix the bug it's a\\b line\nbreak  tab\there nbsp\u00a0x plain/path");
  // The shown form keeps each border: an argument that is empty or holds a blank, quote,
  // backslash, control character or no-break space is quoted.
  EXPECT_EQ(shown_command_line("git", args),
            "git commit -m \"fix the bug\" \"it's\" \"a\\\\b\" \"line\\nbreak\" \"\" \"tab\\there\" \"nbsp\u00a0x\" "
            "plain/path");
  EXPECT_EQ(shown_command_line("ls", {}), "ls");
  EXPECT_EQ(shown_command_line("/opt/my tools/run", {"-x"}), "\"/opt/my tools/run\" -x");
  // The explicit length 7 keeps the NUL and the quote after it in the text.
  EXPECT_EQ(quoted_text(std::string("\x1b[31m\0\"", 7)), "\"\\u{1b}[31m\\0\\\"\"");
  // List elements are quoted even when nothing in them calls for it, as "--tags" shows.
  EXPECT_EQ(quoted_list_text({"--tags", "a\"b"}), "[\"--tags\", \"a\\\"b\"]");
  EXPECT_EQ(quoted_list_text({}), "[]");
}

TEST(CommandLine, FormatCharactersAreQuotedAndEscapedLikeControlCharacters) {
  // Unicode's format characters: bidirectional overrides and isolates, zero-width
  // characters, the byte order mark, the soft hyphen.
  EXPECT_EQ(shown_command_line("echo", {"report\u202efdp.sh", "a\u200bb", "\ufeffbom", "x\u2066y\u2069",
                                        "soft\u00adhyphen", "emoji\u200d", "caf\u00e9", "plain"}),
            "echo \"report\\u{202e}fdp.sh\" \"a\\u{200b}b\" \"\\u{feff}bom\" \"x\\u{2066}y\\u{2069}\" "
            "\"soft\\u{ad}hyphen\" \"emoji\\u{200d}\" caf\u00e9 plain");
  EXPECT_EQ(shown_text("caf\u00e9 au lait"), "caf\u00e9 au lait") << "blanks alone keep a text as it is";
  EXPECT_EQ(shown_text("a\u202eb\\"), "\"a\\u{202e}b\\\\\"");
  EXPECT_EQ(shown_text("line\nbreak"), "\"line\\nbreak\"");
  EXPECT_EQ(shown_path_text("/w/my docs/file.txt"), "/w/my docs/file.txt");
  // Once a path is quoted for one character, its own quotes must be escaped too, or the shown text
  // would seem to end early.
  EXPECT_EQ(shown_path_text("/w/a\u200db/\"c\""), "\"/w/a\\u{200d}b/\\\"c\\\"\"");
  EXPECT_EQ(shown_path_text(std::string("/w/\xff\u200b")), "\"/w/\ufffd\\u{200b}\"") << "invalid UTF-8 as U+FFFD";
}

}  // namespace
}  // namespace tessarune
