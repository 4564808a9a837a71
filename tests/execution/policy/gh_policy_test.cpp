// The gh allow-list, repository references and the GitHub URL tests.

#include "execution/policy/gh_policy.h"

#include <gtest/gtest.h>

#include "execution/github_urls.h"

namespace tessarune {
namespace {

using Args = std::vector<std::string>;

// Puts accepted and refused texts through four checks that build up from a URL, through a
// repository reference, to a whole gh argument list. The same rules return at each level: plain
// http is refused as a repository URL, as a web URL, as a reference and as the operand of "pr
// view". A failed row is reported with its input and the remaining rows still run.
TEST(GithubUrls, RepositoryUrl) {
  // The path must hold exactly an owner and a repository, so "/owner" and "/owner/repo/pulls" both
  // fail while one trailing slash passes. Port 443 is the default of https and changes nothing;
  // 8443 is refused. The host is compared whole, which is why "github.com.evil.com" fails although
  // it starts with the right name.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://github.com/owner/repo", true},
      {"https://github.com/owner/repo.git", true},
      {"https://GitHub.COM/owner/repo.git", true},
      {"  https://github.com/owner/repo\n", true},
      {"https://github.com:443/owner/repo", true},
      {"https://github.com/owner/repo/", true},
      {"https://github.com/ówner/répo", false},  // a URL path holds them percent-encoded
      {"https://github.com/owner/repo.git.git", true},
      {"http://github.com/owner/repo", false},
      {"https://user@github.com/owner/repo", false},
      {"https://user:pw@github.com/owner/repo", false},
      {"https://github.com:8443/owner/repo", false},
      {"https://github.com/owner/repo?x=1", false},
      {"https://github.com/owner/repo#readme", false},
      {"https://github.com/owner/repo/pulls", false},
      {"https://github.com/owner", false},
      {"https://github.com/.owner/repo", false},
      {"https://github.com/owner/re..po", false},
      {"https://github.com/owner/.git", false},
      {"https://github.com/own%20er/repo", false},
      {"https://github.com.evil.com/owner/repo", false},
      {"https://evil.com/github.com/repo", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(is_github_repository_url(url), expected) << url;
}

// This check is looser than the one for repository URLs: a deeper path, a query and a fragment are
// accepted, but the scheme, the host and two leading path parts are still required.
TEST(GithubUrls, WebUrl) {
  EXPECT_TRUE(is_github_web_url("https://github.com/owner/repo/pull/12"));
  EXPECT_TRUE(is_github_web_url("https://github.com/owner/repo/pull/12?diff=split#r1"));
  EXPECT_TRUE(is_github_web_url("https://github.com/.owner/repo")) << "only emptiness and '..' are tested";
  EXPECT_FALSE(is_github_web_url("https://github.com/owner"));
  EXPECT_FALSE(is_github_web_url("http://github.com/owner/repo/pull/1"));
  EXPECT_FALSE(is_github_web_url("https://gitlab.com/owner/repo/pull/1"));
  EXPECT_FALSE(is_github_web_url("https://github.com/owner/../x"));
}

TEST(GhRepositoryRef, Forms) {
  // A bare reference may have a host in front, so "GITHUB.com/owner/repo" passes, but other extra
  // parts do not. Only the https form may go deeper, as in "/issues/3".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"owner/repo", true},
      {"owner/repo.git", true},
      {" owner/repo ", true},
      {"GITHUB.com/owner/repo", true},
      {"https://github.com/owner/repo", true},
      {"https://github.com/owner/repo/issues/3", true},
      {"gitlab.com/owner/repo", false},
      {"owner/..", false},
      {".owner/repo", false},
      {"owner/repo/extra/more", false},
      {"owner", false},
      {"owner/", false},
      {"own er/repo", false},
      {"http://github.com/owner/repo", false},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(is_valid_gh_repository_ref(ref), expected) << ref;
}

TEST(GhSubcommand, PermittedShapesAndRefusals) {
  // Command words must match in case, so "PR" fails, while a forbidden flag is caught in either
  // case, as with "--Web" and "-T". The command comes first: "-R owner/repo" is accepted after "pr
  // list" and refused before it. Its value must be a separate word, or follow "=" in the long
  // form. An empty argument alone does not refuse a list.
  const std::vector<std::pair<Args, bool>> cases = {
      {{"pr", "view", "12"}, true},
      {{"pr", "view", "12", "--json", "title,body"}, true},
      {{"pr", "view", "12", "--web"}, false},
      {{"pr", "view", "-w"}, false},
      {{"pr", "view", "--web=true"}, false},
      {{"pr", "view", "--Web"}, false},
      {{"auth", "status"}, true},
      {{"auth", "status", "--show-token"}, false},
      {{"auth", "status", "-t"}, false},
      {{"auth", "status", "-T"}, false},
      {{"auth", "token"}, false},
      {{"pr", "checkout", "1"}, false},
      {{"pr", "merge", "1"}, false},
      {{"issue", "create"}, false},
      {{"repo", "clone", "a/b"}, false},
      {{"api", "user"}, false},
      {{"secret", "list"}, false},
      {{"repo", "view", "owner/repo"}, true},
      {{"repo", "view", "owner/repo.git"}, true},
      {{"repo", "view", "gitlab.com/owner/repo"}, false},
      {{"repo", "view", "owner/.."}, false},
      {{"repo", "view", ".owner/repo"}, false},
      {{"pr", "list", "-R", "owner/repo"}, true},
      {{"pr", "list", "--repo=owner/repo"}, true},
      {{"pr", "list", "-R"}, false},
      {{"pr", "list", "-Rowner/repo"}, false},
      {{"-R", "owner/repo", "pr", "list"}, false},
      {{"pr", "list", "--hostname", "GITHUB.COM"}, true},
      {{"pr", "list", "--hostname", "ghe.example.com"}, false},
      {{"pr", "list", "--hostname=github.com"}, true},
      {{"pr", "list", "-h", "evil.example"}, false},
      {{"pr", "view", "https://github.com/owner/repo/pull/7"}, true},
      {{"pr", "view", "http://github.com/owner/repo/pull/7"}, false},
      {{"pr", "view", "https://example.com/owner/repo/pull/7"}, false},
      {{"release", "view", "v1.2.3"}, true},
      {{"run", "list", "", "label"}, true},
      {{}, false},
      {{"pr"}, false},
      {{"PR", "list"}, false},
  };
  for (const auto& [args, expected] : cases) {
    // Brackets keep the borders between arguments visible: the list with an empty third argument
    // prints as "[run][list][][label]".
    std::string shown;
    for (const std::string& arg : args) shown += "[" + arg + "]";
    EXPECT_EQ(check_gh_subcommand(args), expected) << shown;
  }
}

}  // namespace
}  // namespace tessarune
