/*
 * Judges whether a command's path argument may be used: it must not look sensitive, must lie
 * inside an allowed root and must avoid the protected places. The text is tested as written, then
 * resolved to a path, and then brought to canonical form, on which the location tests run. Where a
 * program could read the same text as a plain relative name, that second meaning is checked as
 * well, and both must pass.
 */
#include "execution/path_argument.h"

#include <boost/url/parse.hpp>

#include <optional>

#include "execution/sensitive_arguments.h"
#include "mutation/allowed_roots.h"
#include "mutation/ancestor_walk.h"
#include "mutation/protected_locations.h"
#include "platform/canonical_path.h"
#include "platform/data_dirs.h"
#include "records/ascii_text.h"

namespace tessarune {
namespace {

std::string outside_text(std::string_view argument, const std::filesystem::path& resolved) {
  return "PATH_OUTSIDE_ALLOWED_ROOT: Path argument '" + std::string(argument) + "' resolves to '" +
         path_display_text(resolved) + "' which is outside configured Allowed Roots";
}

// The local path of a file URI's path: percent-decoded, segment by segment; a
// segment that decodes to a "/" or a NUL names no local path.
std::optional<std::filesystem::path> local_path_of(const boost::urls::url_view& url) {
  std::string path;
  for (auto segment : url.encoded_segments()) {
    std::string decoded = segment.decode();
    // Tested after decoding: "a%2Fb" is one segment in the URI but would turn into two path
    // levels. A NUL would cut the name short in C file calls.
    if (decoded.find('/') != std::string::npos || decoded.find('\0') != std::string::npos) return std::nullopt;
    path += '/';
    path += decoded;
  }
  if (path.empty()) path = "/";
  return std::filesystem::path(path);
}

Result<std::filesystem::path> resolve_file_uri(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed)
    return fail("PATH_OUTSIDE_ALLOWED_ROOT",
                "Invalid file URI '" + std::string(text) + "': " + parsed.error().message());
  if (!equals_ascii_ignoring_case(parsed->scheme(), "file"))
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "URI '" + std::string(text) + "' is not a local file URI");
  const std::string_view host = parsed->encoded_host();
  std::optional<std::filesystem::path> path;
  // With another host the path stays empty, and the failure below covers that case together with
  // segments that name no local path.
  if (host.empty() || equals_ascii_ignoring_case(host, "localhost")) path = local_path_of(*parsed);
  if (!path)
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "File URI '" + std::string(text) + "' cannot be resolved to a local path");
  return *path;
}

bool is_file_uri(std::string_view text) { return text.size() > 6 && starts_with_ascii_ignoring_case(text, "file://"); }

// "~name" is not covered and is treated as an ordinary relative name.
bool is_home_text(std::string_view text) { return text == "~" || text.starts_with("~/"); }

// One resolved path against the roots.
Result<void> check_resolved(std::string_view argument, const std::filesystem::path& resolved,
                            const std::vector<std::filesystem::path>& roots) {
  // Both tests below need this form: a link inside a root may lead outside it, which the
  // unresolved path would not show.
  std::optional<std::filesystem::path> canonical = canonical_or_through_ancestor(resolved);
  if (!canonical)
    return fail("PATH_OUTSIDE_ALLOWED_ROOT", "Path argument '" + std::string(argument) + "' cannot be safely resolved");
  if (!find_containing_root(*canonical, roots)) return fail(outside_text(argument, *canonical));
  // Being inside an allowed root is not enough; a protected place within one is still refused.
  if (ProtectedLocations::of_current_user().covers(*canonical)) return fail(sensitive_argument_error(argument));
  return {};
}

}  // namespace

std::string sensitive_argument_error(std::string_view argument) {
  return "SECURITY_BLOCKED: Argument '" + std::string(argument) + "' references a sensitive system file or directory";
}

Result<std::filesystem::path> resolve_path_argument(std::string_view text, const std::filesystem::path& base) {
  if (is_file_uri(text)) return resolve_file_uri(text);
  if (is_home_text(text)) {
    // When the home folder is unknown, the text falls through and becomes a name below the base
    // folder.
    if (std::optional<std::filesystem::path> home = user_home_dir()) {
      // The slash after "~" must go, because joining an absolute path would discard the home
      // folder. For "~/notes" the rest starts at 2, giving "notes" below home; "~" and "~/" leave
      // no rest and mean home itself.
      const std::size_t rest = text.find_first_not_of("~/");
      return rest == std::string_view::npos ? *home : *home / std::string(text.substr(rest));
    }
  }
  const std::filesystem::path path{std::string(text)};
  if (path.is_absolute()) return path;
  return base / path;
}

std::optional<std::filesystem::path> canonical_or_through_ancestor(const std::filesystem::path& path) {
  // C file calls stop at a NUL, so the name judged here would not be the name opened.
  if (path_holds_nul(path)) return std::nullopt;
  // A dangling link exists by its own name: it has no canonical form, and a
  // program writing through it would reach its target.
  std::optional<ExistingAncestor> found = find_existing_ancestor(path, ExistenceTest::final_name_itself);
  if (!found) return std::nullopt;
  // Only the existing part can be resolved. If "/a/link" leads to "/b", then "/a/link/new" with
  // "new" missing becomes "/b/new".
  Result<std::filesystem::path> canonical = canonicalize_path(found->ancestor);
  if (!canonical) return std::nullopt;
  return append_missing_names(std::move(*canonical), found->missing);
}

Result<void> check_path_argument(std::string_view argument, std::string_view candidate,
                                 const std::filesystem::path& cwd, const std::vector<std::filesystem::path>& roots) {
  // Looks at the text alone, before any path is resolved.
  if (is_sensitive_path_argument(candidate)) return fail(sensitive_argument_error(argument));
  const std::filesystem::path resolved = TRY(resolve_path_argument(candidate, cwd));
  TRY_STATUS(check_resolved(argument, resolved, roots));
  // A program started without a shell opens "~/x" and "file:///x" as folders named
  // "~" and "file:" below its working directory.
  if (is_file_uri(candidate) || is_home_text(candidate)) {
    const std::filesystem::path literal = cwd / std::string(candidate);
    // The two are equal when the home folder is unknown, since the text was then already joined to
    // the working directory, and a second check would add nothing.
    if (literal != resolved) TRY_STATUS(check_resolved(argument, literal, roots));
  }
  return {};
}

}  // namespace tessarune
