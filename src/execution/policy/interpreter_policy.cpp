#include "execution/policy/interpreter_policy.h"

#include <algorithm>
#include <array>

#include "execution/argument_kind.h"
#include "execution/policy/code_options.h"
#include "execution/git/git_write_targets.h"
#include "execution/policy/inline_code.h"
#include "execution/path_argument.h"
#include "execution/policy_refusals.h"
#include "execution/policy/program_key.h"
#include "execution/sensitive_arguments.h"
#include "mutation/allowed_roots.h"
#include "mutation/ancestor_walk.h"
#include "mutation/protected_locations.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

using Roots = std::vector<std::filesystem::path>;

constexpr std::array<std::string_view, 3> kDirectoryFlags = {"-C", "--git-dir", "--work-tree"};
constexpr std::array<std::string_view, 3> kJoinedDirectoryFlags = {"-C=", "--git-dir=", "--work-tree="};
constexpr std::array<std::string_view, 4> kFileFlags = {"--file", "--config", "--template", "--body-file"};
constexpr std::array<std::string_view, 5> kJoinedFileFlags = {"--file=", "--config=", "-f=", "--body-file=",
                                                              "--template="};
// The arguments of gh that are path-tested; its other arguments name repositories.
constexpr std::array<std::string_view, 4> kGhFileArguments = {"--file", "-F", "--body-file", "--template"};

template <std::size_t N>
bool equals_any(std::string_view arg, const std::array<std::string_view, N>& options) {
  return std::ranges::find(options, arg) != options.end();
}

template <std::size_t N>
bool starts_with_any(std::string_view arg, const std::array<std::string_view, N>& prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return arg.starts_with(prefix); });
}

std::string_view after_first_equals(std::string_view arg) { return arg.substr(arg.find('=') + 1); }

struct Judged {
  std::vector<ProgramName> names;
  // Exceptions that loosen a rule hold only when every name agrees.
  bool all_named(std::string_view rules) const {
    return std::ranges::all_of(names, [&](const ProgramName& name) { return name.rules == rules; });
  }
};

// Code handed to an interpreter, or to a program with a code language of its own, in
// the arguments; the files that code opens by name are path arguments.
Result<void> check_inline_code(const Judged& judged, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd, const Roots& roots) {
  for (const ProgramName& name : judged.names) {
    std::optional<Interpreter> interpreter = interpreter_of(name);
    if (interpreter && passes_inline_code(*interpreter, args)) return fail(std::string(kInlineCodeError));
    TRY_STATUS(check_code_options(name.rules, args));
    for (const std::string& file : TRY(files_named_in_code(name.rules, args)))
      TRY_STATUS(check_path_argument(file, file, cwd, roots));
  }
  return {};
}

// The value of a directory flag must name an existing place inside the roots.
// `shown` is what the sensitive and outside texts name.
Result<void> check_directory_value(std::string_view shown, std::string_view value, const std::filesystem::path& cwd,
                                   const Roots& roots) {
  if (is_sensitive_path_argument(value)) return fail(sensitive_argument_error(shown));
  const std::filesystem::path resolved = TRY(resolve_path_argument(value, cwd));
  Result<std::filesystem::path> canonical = canonicalize_path(resolved);
  if (!canonical)
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Directory '" + std::string(value) + "' does not exist or cannot be resolved");
  if (!find_containing_root(*canonical, roots))
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Flag '" + std::string(shown) + "' points outside Allowed Roots");
  // The folder a program works in (tar -C, make -C) must not hold the product's own
  // folders either: an archive unpacked there could replace its settings.
  if (ProtectedLocations::of_current_user().covers_or_holds(*canonical)) return fail(sensitive_argument_error(shown));
  // What a program without a shell opens for "~/x".
  return check_path_argument(shown, value, cwd, roots);
}

Result<void> check_directory_flags(const Judged& judged, const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd, const Roots& roots) {
  const bool rev_parse = judged.all_named("git") && !args.empty() && args[0] == "rev-parse";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (equals_any(arg, kDirectoryFlags) && !(rev_parse && arg == "--git-dir")) {
      if (i + 1 == args.size())
        return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Flag '" + arg + "' requires a directory path");
      const std::string& value = args[++i];
      TRY_STATUS(check_directory_value(arg + " " + value, value, cwd, roots));
    } else if (starts_with_any(arg, kJoinedDirectoryFlags)) {
      TRY_STATUS(check_directory_value(arg, after_first_equals(arg), cwd, roots));
    }
  }
  return {};
}

Result<void> check_file_flags(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                              const Roots& roots) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (equals_any(arg, kFileFlags)) {
      if (i + 1 == args.size()) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Flag '" + arg + "' requires a path value");
      TRY_STATUS(check_path_argument(arg + " " + args[i + 1], args[i + 1], cwd, roots));
    } else if (starts_with_any(arg, kJoinedFileFlags)) {
      TRY_STATUS(check_path_argument(arg, after_first_equals(arg), cwd, roots));
    }
  }
  return {};
}

bool holds_parent_component(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool first_name_exists_in(const std::filesystem::path& cwd, std::string_view text) {
  const std::string_view first = text.substr(0, text.find_first_of("/\\"));
  return !first.empty() && path_exists(cwd / std::string(first), ExistenceTest::final_name_itself);
}

// Whether a text reaches the file system as a path. A program started without a
// shell opens a URL, a remote or a bare word as a path below its working directory
// too: such a text is checked when it climbs with ".." or when its first name is
// an entry of the working directory (a link planted there leads anywhere).
bool reaches_files(std::string_view candidate, ArgumentKind kind, const std::filesystem::path& cwd) {
  if (is_path_like(kind)) return true;
  if (kind == ArgumentKind::option) return false;
  return holds_parent_component(candidate) || first_name_exists_in(cwd, candidate);
}

Result<void> check_candidate(std::string_view arg, std::string_view candidate, const std::filesystem::path& cwd,
                             const Roots& roots) {
  if (is_sensitive_path_argument(candidate)) return fail(sensitive_argument_error(arg));
  if (reaches_files(candidate, classify_argument(candidate), cwd))
    TRY_STATUS(check_path_argument(arg, candidate, cwd, roots));
  return {};
}

// The value an option carries inside its own argument: after "=", or glued to a
// short flag ("-o/some/file").
std::optional<std::string_view> option_value(std::string_view arg) {
  if (const std::size_t equals = arg.find('='); equals != std::string_view::npos) return arg.substr(equals + 1);
  if (arg.size() > 2 && !arg.starts_with("--")) return arg.substr(2);
  return std::nullopt;
}

// The value of a key=value operand when it reads as a path: absolute, the home
// shorthand, or holding a "/".
std::optional<std::string_view> assigned_path(std::string_view arg) {
  const std::size_t equals = arg.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view value = arg.substr(equals + 1);
  if (value.starts_with('~') || value.find('/') != std::string_view::npos) return value;
  return std::nullopt;
}

Result<void> check_positionals(const Judged& judged, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd, const Roots& roots) {
  const bool gh = judged.all_named("gh");
  for (const std::string& arg : args) {
    const bool joined = starts_with_any(arg, kJoinedFileFlags);
    const bool option = classify_argument(arg) == ArgumentKind::option && !joined;
    const std::string_view candidate = joined ? after_first_equals(arg) : std::string_view(arg);
    if (gh && !starts_with_any(arg, kGhFileArguments)) {
      // gh takes repository names that look like paths; only its file flags are tested.
      if (!option && is_sensitive_path_argument(candidate)) return fail(sensitive_argument_error(arg));
      continue;
    }
    if (option) {
      if (std::optional<std::string_view> value = option_value(arg); value && !value->empty())
        TRY_STATUS(check_candidate(arg, *value, cwd, roots));
      // After "--" a program opens such a text as a path of its own.
      if (reaches_files(arg, ArgumentKind::bare_word, cwd)) TRY_STATUS(check_path_argument(arg, arg, cwd, roots));
      continue;
    }
    TRY_STATUS(check_candidate(arg, candidate, cwd, roots));
    // A key=value operand (dd's if= and of=) names a path after its "=".
    if (std::optional<std::string_view> value = assigned_path(arg); value && !joined)
      TRY_STATUS(check_path_argument(arg, *value, cwd, roots));
  }
  return {};
}

}  // namespace

Result<void> check_interpreter_policy(std::string_view program, const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd, const std::vector<std::string>& allowed_roots,
                                      const std::optional<ProgramFile>& resolved) {
  if (allowed_roots.empty()) return fail("PATH_OUTSIDE_ALLOWED_ROOT", "No Allowed Roots configured");
  if (std::ranges::any_of(args, [](const std::string& arg) { return arg.find('\0') != std::string::npos; }))
    return fail("SECURITY_BLOCKED", "An argument holds a NUL character");
  const Roots roots = canonicalize_roots(allowed_roots);
  const Judged judged{judged_program_names(program, resolved)};
  TRY_STATUS(check_inline_code(judged, args, cwd, roots));
  TRY_STATUS(check_directory_flags(judged, args, cwd, roots));
  TRY_STATUS(check_file_flags(args, cwd, roots));
  if (std::ranges::any_of(judged.names, [](const ProgramName& name) { return name.rules == "git"; }))
    TRY_STATUS(check_git_write_targets(args, cwd, roots));
  return check_positionals(judged, args, cwd, roots);
}

}  // namespace tessarune
