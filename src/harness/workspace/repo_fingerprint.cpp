#include "harness/workspace/repo_fingerprint.h"

#include "platform/sha256.h"

namespace tessarune {
namespace {

// Distinct ASCII tags: 24 bytes for version 3, 18 for versions 1 and 2.
constexpr std::string_view kTagV3 = "tessarune.repo.identity3";
constexpr std::string_view kTagV2 = "tessarune.repo.id2";
constexpr std::string_view kTagV1 = "tessarune.repo.id1";
static_assert(kTagV3.size() == 24 && kTagV2.size() == 18 && kTagV1.size() == 18);

void append(std::string& bytes, const std::optional<std::string>& part) {
  if (part) bytes += *part;
}

}  // namespace

std::string compute_repo_fingerprint_v3(std::string_view git_dir, const std::optional<std::string>& root_commit) {
  std::string bytes(kTagV3);
  bytes += git_dir;
  bytes += "::";
  append(bytes, root_commit);
  return sha256_hex(bytes);
}

std::string compute_repo_fingerprint_v1(const std::optional<std::string>& remote,
                                        const std::optional<std::string>& default_branch,
                                        const std::optional<std::string>& config_bytes) {
  std::string bytes(kTagV1);
  append(bytes, remote);
  bytes += ':';
  append(bytes, default_branch);
  bytes += ':';
  append(bytes, config_bytes);
  return sha256_hex(bytes);
}

std::string compute_repo_fingerprint_v2(const std::optional<std::string>& remote,
                                        const std::optional<std::string>& root_commit,
                                        const std::optional<std::string>& default_branch) {
  std::string bytes(kTagV2);
  append(bytes, remote);
  bytes += ':';
  append(bytes, root_commit);
  bytes += ':';
  append(bytes, default_branch);
  return sha256_hex(bytes);
}

}  // namespace tessarune
