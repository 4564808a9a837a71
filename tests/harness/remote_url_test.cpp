// The stored form of a repository's remote URL.

#include <gtest/gtest.h>

#include "harness/workspace/remote_url.h"

namespace tessarune {
namespace {

TEST(RemoteUrl, CredentialsNeverStay) {
  struct Case {
    const char* url;
    const char* stored;
  };
  const Case cases[] = {
      // Credentials: cleared, and the URL comes back in the parser's normal form.
      {"https://user:token@github.com/org/repo.git", "https://github.com/org/repo.git"},
      {"https://ghp_abc@GitHub.COM:443/org/repo", "https://github.com/org/repo"},
      {"http://u:p@Example.com:8080", "http://example.com:8080/"},
      {"ssh://git@github.com/org/repo.git", "ssh://github.com/org/repo.git"},
      {"ssh://git@Host.Example:2222/a/../b", "ssh://Host.Example:2222/b"},
      {"https://user:p@ss@host/x y", "https://host/x%20y"},
      {"https://:secret@host/a/./b/", "https://host/a/b/"},
      {"https://u@[::FFFF:127.0.0.1]:8443/r", "https://[::ffff:7f00:1]:8443/r"},
      {"https://u@0x7f.1/r?q=1#f", "https://127.0.0.1/r?q=1#f"},
      {"https://u@BÜCHER.example/r", "https://xn--bcher-kva.example/r"},
      // No credentials: exactly as written, trimmed.
      {"  https://GitHub.com/Org/Repo.git\n", "https://GitHub.com/Org/Repo.git"},
      {"git@github.com:org/repo.git", "git@github.com:org/repo.git"},
      {"https://:@host/x", "https://:@host/x"},
      {"file:///srv/git/repo.git", "file:///srv/git/repo.git"},
      {"/srv/git/repo.git", "/srv/git/repo.git"},
      // Not a URL, but a scheme and credentials before an "@".
      {"https://user:tok@[bad/repo", "https://[bad/repo"},
      {"https://user:tok@host:99999/repo", "https://host:99999/repo"},
      {"weird text @ somewhere", "weird text @ somewhere"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_remote_url(c.url), c.stored) << c.url;
}

}  // namespace
}  // namespace tessarune
