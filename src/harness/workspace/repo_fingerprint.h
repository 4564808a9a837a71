#pragma once
// Repository fingerprints: a SHA-256 over a fixed domain tag and the parts that
// identify a repository. Version 3 is the one written; versions 1 and 2, stored by
// earlier releases, are only recomputed to recognise them. The tags never change,
// since stored fingerprints are compared against them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarune {

inline constexpr std::int64_t kRepoFingerprintVersion = 3;

// The repository's git directory as text, "::", and the root commit when there is one.
std::string compute_repo_fingerprint_v3(std::string_view git_dir, const std::optional<std::string>& root_commit);
// The remote, ":", the default branch, ":", and the raw bytes of .git/config.
std::string compute_repo_fingerprint_v1(const std::optional<std::string>& remote,
                                        const std::optional<std::string>& default_branch,
                                        const std::optional<std::string>& config_bytes);
// The remote, ":", the root commit, ":", the default branch.
std::string compute_repo_fingerprint_v2(const std::optional<std::string>& remote,
                                        const std::optional<std::string>& root_commit,
                                        const std::optional<std::string>& default_branch);

}  // namespace tessarune
