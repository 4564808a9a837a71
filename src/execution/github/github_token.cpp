/*
 * Tries four places for a GitHub token, two environment variables, gh's hosts file and gh's own
 * token command, and gives back the first candidate that passes one shared plausibility test. Each
 * source turns its own failures into an empty result, so the search moves on to the next source
 * instead of reporting an error. The hosts-file parser only extracts text, and its caller applies
 * the test afterwards. The token command comes last, so a child process starts only when the other
 * places gave nothing.
 */
#include "execution/github/github_token.h"

#include <system_error>

#include "execution/github/environment_tokens.h"
#include "execution/github_host.h"
#include "execution/runner/process_runner.h"
#include "execution/programs/trusted_programs.h"
#include "platform/data_dirs.h"
#include "platform/regular_file.h"
#include "records/ascii_text.h"
#include "records/json/utf8.h"

// POSIX leaves it to the program to declare this array of "NAME=value" strings, which ends with a
// null pointer.
extern char** environ;

namespace tessarune {
namespace {

namespace fs = std::filesystem;

// The wait for gh's token command; it normally answers at once.
constexpr std::chrono::seconds kGhTokenCommandLimit{10};

// Trims before judging, because the test refuses white space anywhere: a token followed by a line
// break passes here. The result is a copy, so it does not depend on the candidate's buffer.
std::optional<std::string> plausible(std::string_view candidate) {
  const std::string_view trimmed = trim_unicode_white_space(candidate);
  if (!is_plausible_github_token(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> from_variable(std::string_view name) {
  const std::optional<std::string> value = github_token_variable(name);
  // A variable with ill-formed UTF-8 counts as unset, and the next source gets its turn.
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return plausible(*value);
}

std::optional<std::string> from_hosts_file() {
  const std::optional<fs::path> home = user_home_dir();
  if (!home) return std::nullopt;
  const fs::path file = *home / ".config" / "gh" / "hosts.yml";
  std::error_code error;
  // With an error code the test gives false for a missing file or folder instead of throwing. It
  // follows links, as the read below does, so a linked hosts.yml is accepted.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  Result<std::string> text = read_regular_file(file, LinkPolicy::follow);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const std::optional<std::string> token = github_token_in_hosts_file(*text);
  // The first non-empty entry decides: when it is implausible, later entries of the file are not
  // tried.
  return token ? plausible(*token) : std::nullopt;
}

// This process's own environment, as gh's token command gets it: the token
// variables taken out of it at start-up included.
ChildEnvironment own_environment() {
  ChildEnvironment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const std::size_t equals = text.find('=');
    // The split is at the first "=", so "A=b=c" gives the name "A" and the value "b=c". Entries
    // without "=" or with an empty name are left out.
    if (equals == std::string_view::npos || equals == 0) continue;
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  add_taken_github_token_variables(env);
  return env;
}

// Only the system's gh, never a gh some program may have put in a trusted folder of
// the home folder: this run is the app's own, outside any sandbox.
std::optional<std::string> from_gh_program() {
  const std::shared_ptr<const TrustedProgram> gh = trusted_program(TrustedTool::gh);
  if (!gh) return std::nullopt;
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  // The current folder cannot be read when it has been deleted, for example; the root folder
  // stands in for it.
  if (error) cwd = "/";
  const ChildCommand command = trusted_program_command(
      *gh, {"auth", "token", "--hostname", std::string(kGithubHost)}, std::move(cwd), own_environment());
  Result<RunningChild> child = RunningChild::start(command);
  if (!child) return std::nullopt;
  CollectionOutcome outcome = child->collect(CollectLimits{kGhTokenCommandLimit});
  // A run that did not complete, such as one stopped by the time limit, is dropped even if it had
  // already printed something.
  if (outcome.end != CollectionEnd::completed || !outcome.output) return std::nullopt;
  const Result<ExitStatus>& exit = outcome.output->exit;
  // The exit status is itself a Result, so it must be tested before its code is read. Output of a
  // failed run is never taken for a token.
  if (!exit || exit->code != 0) return std::nullopt;
  return plausible(to_utf8_lossy(outcome.output->stdout_stream.bytes));
}

// Strips every repetition of the character, at each end independently, so the quotes need not be
// paired.
std::string_view strip_quote(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_plausible_github_token(std::string_view token) {
  // The size is counted in bytes. Validity comes first because the loop below steps by the length
  // of each UTF-8 character.
  if (token.size() < 10 || token.size() > 512 || !is_valid_utf8(token)) return false;
  for (std::size_t i = 0; i < token.size(); i += utf8_character_length_at(token, i)) {
    if (unicode_white_space_at(token, i)) return false;
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080 to U+009F: C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < token.size()) {
      const unsigned char next = static_cast<unsigned char>(token[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

std::optional<std::string> github_token_in_hosts_file(std::string_view text) {
  bool in_github = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An unindented line ending in ":" opens a host's block and decides for the lines after it,
    // until the next such line, whether their entries count.
    if (!line.empty() && line.front() != ' ' && line.front() != '\t' && line.back() == ':') {
      std::string_view host = line;
      while (host.ends_with(':')) host.remove_suffix(1);
      in_github = equals_ascii_ignoring_case(trim_unicode_white_space(host), kGithubHost);
      continue;
    }
    if (!in_github) continue;
    std::string_view entry = trim_unicode_white_space(line);
    std::string_view value;
    if (entry.starts_with("oauth_token:")) {
      // 12 is the length of "oauth_token:" with its colon, as 6 is that of "token:" below.
      value = entry.substr(12);
    } else if (entry.starts_with("token:")) {
      value = entry.substr(6);
    } else {
      continue;
    }
    // Double quotes go first, then single ones.
    value = strip_quote(strip_quote(trim_unicode_white_space(value), '"'), '\'');
    // An empty value, such as a bare pair of quotes, does not end the search; a later entry may
    // still supply one.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

// An implausible value counts as absent: a GH_TOKEN of 5 bytes is below the minimum of 10, so
// GITHUB_TOKEN is tried next.
std::optional<std::string> discover_github_token() {
  if (std::optional<std::string> token = from_variable("GH_TOKEN")) return token;
  if (std::optional<std::string> token = from_variable("GITHUB_TOKEN")) return token;
  if (std::optional<std::string> token = from_hosts_file()) return token;
  return from_gh_program();
}

}  // namespace tessarune
