/*
 * Turns the path text of a read request into a canonical target with its root, or into a
 * ready-made refusal. Listing, searching and reading go through reach_canonical, which needs a
 * path that can be canonicalized. A stat goes through resolve_in_allowed_roots instead and tests
 * protected places itself. Reading adds the read policy's verdict as a last step. Nothing here
 * emits or journals: the refusal texts are handed back for the caller to use.
 */
#include "operations/executor/read_targets.h"

#include "mutation/allowed_roots.h"
#include "mutation/read_reach.h"
#include "platform/canonical_path.h"

namespace tessarune {
namespace {

constexpr std::string_view kPathOutside = "PATH_OUTSIDE_ALLOWED_ROOT: Path is outside Allowed Roots";
constexpr std::string_view kBlockedReasonDash = " \xe2\x80\x94 ";  // " — "

// The activity names the path and the summary does not, as the journal event carries the path as
// its target. For verb "read", path "/x" and reason "outside Allowed Roots", the activity is
// "Blocked read: /x — outside Allowed Roots" and the summary "Blocked read: outside Allowed
// Roots".
BlockedTarget blocked(std::string_view verb, const std::string& requested, const std::string& reason,
                      std::string error) {
  const std::string prefix = "Blocked " + std::string(verb) + ": ";
  return BlockedTarget{prefix + requested + std::string(kBlockedReasonDash) + reason, prefix + reason, std::move(error)};
}

struct Reached {
  std::filesystem::path canonical;
  std::filesystem::path root;
};

// The canonical path and the root holding it, when a read may reach it.
std::optional<Reached> reach_canonical(const ReadReach& reach, const std::string& requested, bool protected_counts) {
  // The root test needs the canonical form, not the text as sent. A path that cannot be
  // canonicalized gives nullopt too, so callers report it just like one outside the roots.
  Result<std::filesystem::path> canonical = canonicalize_path(requested);
  if (!canonical) return std::nullopt;
  std::optional<std::filesystem::path> root = reach.containing_root(*canonical);
  // With protected_counts set, a protected place inside a root looks the same as a path outside.
  // Without it the caller must deal with protected places itself.
  if (!root || (protected_counts && reach.is_protected(*canonical))) return std::nullopt;
  return Reached{std::move(*canonical), std::move(*root)};
}

ResolvedReadTarget resolve_listing_target(std::string_view verb, std::string_view error, const std::string& requested,
                                          const std::vector<std::string>& roots,
                                          const ProtectedLocations& protected_places) {
  // Passing true makes a protected place end as "outside Allowed Roots". The temporary reach may
  // go after this line, since Reached owns its paths.
  std::optional<Reached> reached = reach_canonical(ReadReach::of(roots, protected_places), requested, true);
  if (!reached) return blocked(verb, requested, "outside Allowed Roots", std::string(error));
  return ReadTarget{std::move(reached->canonical), std::move(reached->root)};
}

}  // namespace

ResolvedReadTarget resolve_list_directory_target(const std::string& requested, const std::vector<std::string>& roots,
                                                 const ProtectedLocations& protected_places) {
  return resolve_listing_target("list_directory", kPathOutside, requested, roots, protected_places);
}

ResolvedReadTarget resolve_search_files_target(const std::string& requested, const std::vector<std::string>& roots,
                                               const ProtectedLocations& protected_places) {
  return resolve_listing_target("search_files", "PATH_OUTSIDE_ALLOWED_ROOT: Search root is outside Allowed Roots",
                                requested, roots, protected_places);
}

ResolvedReadTarget resolve_read_file_target(const std::string& requested, const std::vector<std::string>& roots,
                                            const ProtectedLocations& protected_places) {
  // Kept in a variable because the same reach answers twice: first for the roots, then for the
  // policy verdict.
  const ReadReach reach = ReadReach::of(roots, protected_places);
  // A protected place is not outside the roots for a read: the policy refuses it
  // as sensitive below.
  std::optional<Reached> reached = reach_canonical(reach, requested, false);
  if (!reached) return blocked("read", requested, "outside Allowed Roots", std::string(kPathOutside));
  ReadPolicyVerdict verdict = reach.verdict(reached->canonical);
  if (!verdict.readable) {
    // Two reasons have a text of their own; any other reason falls to the last one, so a new
    // policy reason shows as a disallowed file type until it gets a branch here.
    std::string message = verdict.blocked_reason == kSensitiveFileReason
                              ? "SENSITIVE_FILE_BLOCKED: Sensitive file type is blocked by policy"
                          : verdict.blocked_reason == kExtensionlessReason
                              ? "UNSUPPORTED_FILE_TYPE: Extensionless files are blocked"
                              : "UNSUPPORTED_FILE_TYPE: File type is not allowed for reading";
    // The message serves as both reason and error, so the error code also appears in the activity
    // and the summary.
    return blocked("read", requested, message, message);
  }
  return ReadTarget{std::move(reached->canonical), std::move(reached->root)};
}

ResolvedReadTarget resolve_stat_file_target(const std::string& requested, const std::vector<std::string>& roots,
                                            const ProtectedLocations& protected_places) {
  // The resolver's own error text becomes the refusal, unlike the fixed texts of the other three
  // actions.
  Result<ResolvedPath> resolved = resolve_in_allowed_roots(requested, roots);
  if (!resolved) return blocked("stat_file", requested, resolved.error(), resolved.error());
  // This resolver is not given the protected places, so they are tested here, on the resolved path
  // rather than the requested text. A hit is reported as a path outside the roots.
  if (protected_places.covers(resolved->path))
    return blocked("stat_file", requested, std::string(kPathOutside), std::string(kPathOutside));
  return ReadTarget{std::move(resolved->path), std::move(resolved->root)};
}

}  // namespace tessarune
