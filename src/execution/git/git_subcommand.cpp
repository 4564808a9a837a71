/*
 * Sorts git command lines into those that run with a token and those that run without, and holds
 * the former to a few fixed shapes. is_authenticated_git_run decides by the subcommand and by
 * whether the named remote lies on this machine. check_git_subcommand then refuses forbidden
 * flags, validates the repository and passes the arguments to the check for ls-remote or fetch.
 * Its answer is the target that revalidate_git_repository later compares with a fresh validation.
 */
#include "execution/git/git_subcommand.h"

#include <algorithm>
#include <array>

#include "execution/command_line.h"
#include "execution/git/git_config_lines.h"
#include "execution/git/git_config_validation.h"
#include "execution/git/git_refspec.h"
#include "execution/github_host.h"
#include "execution/github_urls.h"
#include "platform/canonical_path.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

// Each is matched whole or followed by "=": "--git-dir" and "--git-dir=/x" are caught,
// "--git-directory" is not.
constexpr std::array<std::string_view, 8> kForbiddenLongFlags = {
    "-C", "--config-env", "--git-dir", "--work-tree", "--exec-path", "--upload-pack", "--template", "--namespace"};

bool forbidden_git_flag(std::string_view arg) {
  // A prefix test, since git also takes the setting in the same argument, as in "-cname=value".
  if (arg.starts_with("-c")) return true;
  for (std::string_view flag : kForbiddenLongFlags)
    if (arg == flag || (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=')) return true;
  return false;
}

Failure not_github(std::string_view url) {
  return fail("GIT_REMOTE_NOT_GITHUB",
              "Remote URL '" + std::string(url) + "' is not a valid https://" + std::string(kGithubHost) + " repository");
}

// The repository's own origin, which must be a GitHub repository.
Result<AuthenticatedGitTarget> origin_target(const std::optional<GitRepositoryLayout>& layout,
                                             const std::filesystem::path& cwd) {
  if (!layout) return fail("GIT_REPO_INVALID", "Cannot find git repository at " + path_display_text(cwd));
  if (!layout->origin_url) return fail("GIT_REMOTE_UNRESOLVED", "Cannot find remote 'origin'");
  if (!is_github_repository_url(*layout->origin_url)) return not_github(*layout->origin_url);
  return authenticated_target_of(layout);
}

// `rest` is what follows the subcommand. The order of the arguments counts: "--tags origin"
// passes, "origin --tags" does not. A lone "--tags" is taken as the target and refused at the end.
Result<AuthenticatedGitTarget> check_ls_remote(const std::vector<std::string>& rest,
                                               const std::optional<GitRepositoryLayout>& layout,
                                               const std::filesystem::path& cwd) {
  if (rest.empty()) return fail("SECURITY_BLOCKED", "'git ls-remote' requires explicit target");
  std::string target;
  if (rest.size() == 1) {
    target = rest[0];
  } else if (rest.size() == 2 && (rest[0] == "--tags" || rest[0] == "--heads")) {
    target = rest[1];
  } else {
    return fail("SECURITY_BLOCKED", "'git ls-remote " + quoted_list_text(rest) + "' does not match permitted shapes");
  }
  if (target == "origin") return origin_target(layout, cwd);
  if (target.starts_with("https://")) {
    if (!is_github_repository_url(target)) return not_github(target);
    // A URL given outright needs no repository, so `layout` may be empty here. Where there is one,
    // its fingerprint still goes into the target, because git reads that configuration too.
    return authenticated_target_of(layout);
  }
  // Reached by remotes with another name, by paths and by URLs of other schemes.
  return fail("SECURITY_BLOCKED", "Invalid ls-remote target '" + target + "'");
}

Result<AuthenticatedGitTarget> check_fetch(const std::vector<std::string>& rest,
                                           const std::optional<GitRepositoryLayout>& layout,
                                           const std::filesystem::path& cwd) {
  if (rest.empty()) return fail("SECURITY_BLOCKED", "'git fetch' requires explicit target remote 'origin'");
  // Looks at all arguments before their places are judged, so a flag is refused wherever it
  // stands.
  for (const std::string& arg : rest)
    if (arg.starts_with("-"))
      return fail("SECURITY_BLOCKED",
                  "Flags in 'git fetch " + quoted_list_text(rest) + "' are not permitted in authenticated mode");
  if (rest[0] != "origin")
    return fail("SECURITY_BLOCKED", "'git fetch' target remote must be 'origin', got '" + rest[0] + "'");
  if (rest.size() > 2) return fail("SECURITY_BLOCKED", "'git fetch' accepts at most 'origin' and a single refspec");
  // A refspec with a destination fails here, since ":" is not among its characters: "origin main"
  // passes, "origin main:dev" does not.
  if (rest.size() == 2 && !is_safe_git_refspec(rest[1]))
    return fail("SECURITY_BLOCKED", "Invalid or unsafe refspec '" + rest[1] + "'");
  return origin_target(layout, cwd);
}

// Whether git reaches the repository `url` names on this machine: a path or a file:// URL,
// not a URL of another scheme, a transport helper's "<helper>::<address>" or an ssh
// "host:path".
bool is_local_url(std::string_view url) {
  if (url.empty()) return false;
  if (starts_with_ascii_ignoring_case(url, "file://")) return true;
  if (url.find("://") != std::string_view::npos || url.find("::") != std::string_view::npos) return false;
  // A colon before the first slash marks an ssh address: "host:repo" and "host:a/b" are remote,
  // "./a:b" is a path. Text without a colon, such as "../lib", is a path as well.
  const std::size_t colon = url.find(':');
  return colon == std::string_view::npos || url.find('/') < colon;
}

// The URL of the remote `name` in the configuration of the repository around `cwd`
// (the last one, as git takes it), read by the app's own reader from that file alone:
// libgit2 would follow the file's includes before any check has seen them, and an
// include that names a pipe holds its reading for good. None when the file cannot be
// read or holds a line the reader cannot take (the repository's check refuses it).
std::optional<std::string> remote_url(const std::string& name, const std::filesystem::path& cwd,
                                      const std::vector<std::string>& allowed_roots) {
  Result<std::optional<GitRepositoryLayout>> layout = locate_git_metadata(cwd, allowed_roots);
  if (!layout || !*layout) return std::nullopt;
  Result<std::optional<GitConfigFile>> file = read_git_config_file((*layout)->common_dir / "config", allowed_roots);
  if (!file || !*file) return std::nullopt;
  std::optional<std::string> found;
  const Result<void> read = parse_git_config_lines((*file)->bytes, [&](const GitConfigDirective& line) -> Result<void> {
    // The parser gives the section in lower case but the key as written, hence the lowering. The
    // subsection is compared exactly, because git heeds the case of remote names. Each match
    // overwrites the one before it, so the last URL stays.
    if (line.section == "remote" && line.subsection == name && ascii_lower(line.key) == "url")
      found = std::string(line.value);
    return {};
  });
  // A URL found before a line that cannot be read is dropped as well.
  if (!read) return std::nullopt;
  return found;
}

}  // namespace

bool is_authenticated_git_subcommand(const std::vector<std::string>& args) {
  return !args.empty() && (args[0] == "fetch" || args[0] == "ls-remote");
}

// `args` begins with the subcommand, without "git" itself. The first argument after it that is not
// a flag is taken as the remote or URL.
bool is_authenticated_git_run(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                              const std::vector<std::string>& allowed_roots) {
  if (!is_authenticated_git_subcommand(args)) return false;
  const auto target = std::find_if(args.begin() + 1, args.end(), [](const std::string& arg) { return !arg.starts_with('-'); });
  // Without a target the run counts as authenticated, and check_git_subcommand refuses such a
  // command line.
  if (target == args.end()) return true;
  // A name without a URL in the configuration is judged as if it were the URL. An unknown "backup"
  // therefore reads as a local path, and the run goes without a token.
  return !is_local_url(remote_url(*target, cwd, allowed_roots).value_or(*target));
}

Result<AuthenticatedGitTarget> check_git_subcommand(const std::vector<std::string>& args,
                                                    const std::filesystem::path& cwd,
                                                    const std::vector<std::string>& allowed_roots) {
  // Runs before the repository is touched, and over every argument whatever its position.
  for (const std::string& arg : args)
    if (forbidden_git_flag(arg)) return fail("SECURITY_BLOCKED", "Flag '" + arg + "' is forbidden in Git operations");
  // Needed even for an ls-remote of a plain URL. It also precedes the look at the subcommand, so a
  // repository that fails is reported before a subcommand that is not permitted.
  const std::optional<GitRepositoryLayout> layout = TRY(validate_git_repository(cwd, allowed_roots));
  const std::string subcommand = args.empty() ? std::string() : args[0];
  const std::vector<std::string> rest = args.empty() ? std::vector<std::string>()
                                                     : std::vector<std::string>(args.begin() + 1, args.end());
  if (subcommand == "ls-remote") return check_ls_remote(rest, layout, cwd);
  if (subcommand == "fetch") return check_fetch(rest, layout, cwd);
  return fail("SECURITY_BLOCKED", "Git subcommand '" + subcommand + "' is not permitted in authenticated mode");
}

}  // namespace tessarune
