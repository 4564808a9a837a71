/*
 * Feeds git configuration texts to check_git_config_text and compares the outcomes, mostly word
 * for word, with the expected messages. The cases run from an ordinary clone's configuration,
 * which passes, through refused sections, keys and values to lines that are hard to read: text
 * after a header, byte order marks and continued values. Refusals quote what was written and give
 * a line number counted from 1, so a change of wording, letter case or line counting fails here.
 * The tests write no files; the single path passed in serves to be named in a message.
 */
#include "execution/git/git_config_allowlist.h"

#include <gtest/gtest.h>

namespace tessarune {
namespace {

// Folds both outcomes into one string, so that a single EXPECT_EQ covers passing and the exact
// refusal; error() is read only when the check failed.
std::string verdict(std::string_view text) {
  Result<void> checked = check_git_config_text(text);
  return checked ? "ok" : checked.error();
}

TEST(GitConfigLines, AFreshCloneConfigurationPasses) {
  EXPECT_EQ(verdict("[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n"
                    "\tlogallrefupdates = true\n\tignorecase = false\n\tsymlinks = true\n"
                    "[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n"
                    "\tfetch = +refs/heads/*:refs/remotes/origin/*\n"
                    "[branch \"main\"]\n\tremote = origin\n\tmerge = refs/heads/main\n\trebase = true\n"
                    "[extensions]\n\tworktreeConfig = true\n"),
            "ok");
  EXPECT_EQ(verdict(""), "ok");
  // Both comment signs, CRLF line ends, a section and key in other letter case, and a key without
  // "=" all pass. The "\r" after "[CORE]" must not count as text after the bracket, which is
  // refused further down.
  EXPECT_EQ(verdict("# only a comment\r\n; another\r\n\r\n[CORE]\r\n  FileMode\r\n"), "ok");
}

TEST(GitConfigLines, RefusedDirectivesNameTheirLine) {
  const std::string url_text = "' is not a valid https://github.com repository at line 2";
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[remote \"origin\"]\nurl = git@github.com:octo/hello.git",
       "SECURITY_BLOCKED: Remote URL 'git@github.com:octo/hello.git" + url_text},
      {"[remote \"origin\"]\npushurl = https://user@github.com/octo/hello",
       "SECURITY_BLOCKED: Remote URL 'https://user@github.com/octo/hello" + url_text},
      {"[remote \"origin\"]\nurl = https://gitlab.com/octo/hello", "SECURITY_BLOCKED: Remote URL 'https://gitlab.com/octo/hello" + url_text},
      {"[remote \"origin\"]\nurl = https://github.com/octo/hello # mine",
       "SECURITY_BLOCKED: Remote URL 'https://github.com/octo/hello # mine" + url_text},
      {"[remote \"upstream\"]\nurl = https://github.com/a/b",
       "SECURITY_BLOCKED: Remote section '[remote \"upstream\"]' is forbidden; only 'origin' is permitted at line 2"},
      {"[remote]\nurl = https://github.com/a/b",
       "SECURITY_BLOCKED: Remote section '[remote \"\"]' is forbidden; only 'origin' is permitted at line 2"},
      {"[remote \"origin\"]\nfetch = +refs/heads/*:refs/x y",
       "SECURITY_BLOCKED: Invalid fetch refspec in remote config: '+refs/heads/*:refs/x y' at line 2"},
      {"[remote \"origin\"]\nuploadpack = /bin/evil",
       "SECURITY_BLOCKED: Directive 'remote.origin.uploadpack' is not on the permitted Git config allowlist at line 2"},
      {"[core]\nhooksPath = /x",
       "SECURITY_BLOCKED: Directive 'core.hooksPath' is not on the permitted Git config allowlist at line 2"},
      {"[core]\nsshCommand = evil",
       "SECURITY_BLOCKED: Directive 'core.sshCommand' is not on the permitted Git config allowlist at line 2"},
      {"[core]\nfsmonitor = evil",
       "SECURITY_BLOCKED: Directive 'core.fsmonitor' is not on the permitted Git config allowlist at line 2"},
      {"[core \"x\"]\nbare = false", "SECURITY_BLOCKED: [core] section does not permit subsections at line 2"},
      {"[remote.origin]\nurl = https://github.com/a/b",
       "SECURITY_BLOCKED: Section '[remote.origin]' is forbidden in repository configuration at line 2"},
      {"bare = true", "SECURITY_BLOCKED: Section '[]' is forbidden in repository configuration at line 1"},
      {"[branch \"main\"]\nrebase = True", "SECURITY_BLOCKED: Invalid branch.rebase value: 'True' at line 2"},
      {"[branch \"main\"]\nremote = upstream",
       "SECURITY_BLOCKED: branch.remote must be 'origin', got 'upstream' at line 2"},
      {"[branch \"main\"]\nmerge = refs/heads/a..b", "SECURITY_BLOCKED: Unsafe branch.merge refspec: 'refs/heads/a..b' at line 2"},
      {"[branch]\npushRemote = x",
       "SECURITY_BLOCKED: Directive 'branch.pushRemote' is not on the permitted Git config allowlist at line 2"},
      {"[extensions]\nobjectFormat = sha256",
       "SECURITY_BLOCKED: Directive 'extensions.objectFormat' is not on the permitted Git config allowlist at line 2"},
      {"[extensions]\nworktreeConfig = yes", "SECURITY_BLOCKED: Invalid extensions.worktreeConfig value: 'yes' at line 2"},
      {"[extensions \"x\"]\nworktreeConfig = 1",
       "SECURITY_BLOCKED: [extensions] section does not permit subsections at line 2"},
      {"[core]\n\n# c\n\nbogus", "SECURITY_BLOCKED: Directive 'core.bogus' is not on the permitted Git config allowlist at line 5"},
  };
  // Only the start of the message is compared, since the rest quotes each header as written. The
  // meaningless "x = y" shows that the section alone is enough for a refusal.
  for (const std::string section : {"credential", "http", "include", "includeIf \"gitdir:/x\"", "url \"x\"", "filter \"lfs\"", "diff"})
    EXPECT_TRUE(verdict("[" + section + "]\nx = y").starts_with("SECURITY_BLOCKED: Section '[")) << section;
  for (const Case& c : cases) EXPECT_EQ(verdict(c.text), c.error) << c.text;
}

TEST(GitConfigLines, AHeaderWithTextAfterItsBracketIsRefused) {
  // git reads "[core] fsmonitor = evil" as a header and a directive on one line.
  EXPECT_EQ(verdict("[core] fsmonitor = evil"),
            "SECURITY_BLOCKED: Section header '[core] fsmonitor = evil' has text after its closing ']' at line 1");
  // The first "]" is quoted and the last one ends the directive, so a reader that took either for
  // the end of the header would misjudge this line.
  EXPECT_EQ(verdict("[branch \"a]b\"] x=y]"),
            "SECURITY_BLOCKED: Section header '[branch \"a]b\"] x=y]' has text after its closing ']' at line 1");
  // A "]" inside the quoted subsection does not end the header.
  EXPECT_EQ(verdict("[branch \"a]b\"]\nremote = origin"), "ok");
}

TEST(GitConfigLines, AByteOrderMarkIsSkippedAndALineNoKeyIsRefusedAsItStands) {
  EXPECT_EQ(verdict("\xEF\xBB\xBF[core]\nbare = false\n"), "ok");
  EXPECT_EQ(verdict("\xEF\xBB\xBF[core]\nfsmonitor = x\n"),
            "SECURITY_BLOCKED: Directive 'core.fsmonitor' is not on the permitted Git config allowlist at line 2");
  // The backslash makes git continue the value on the next line. The check refuses the line
  // instead of joining the two, and quotes it whole where it would otherwise name "core.bare".
  EXPECT_EQ(verdict("[core]\nbare = \\\nfsmonitor\n"),
            "SECURITY_BLOCKED: Directive 'bare = \\' is not on the permitted Git config allowlist at line 2");
  // The mark is skipped only at the start of the text. The literal is split because "b" and "a"
  // are hex digits and would be read as part of the escape "\xBF".
  EXPECT_EQ(verdict("[core]\n\xEF\xBB\xBF" "bare = false\n"),
            "SECURITY_BLOCKED: Directive '\xEF\xBB\xBF" "bare = false' is not on the permitted Git config allowlist at line 2");
  // A header that never closes is refused like a line that is no key, and the second argument adds
  // "in /r/.git/config" to the message.
  EXPECT_EQ(check_git_config_text("[core\n", "/r/.git/config").error(),
            "SECURITY_BLOCKED: Directive '[core' in /r/.git/config is not on the permitted Git config allowlist at line 1");
}

}  // namespace
}  // namespace tessarune
