#pragma once
// The optional display and audit details of an approval request: what a file
// change or a command looks like to the user. Each is absent unless the action
// supplies it.

#include <cstdint>
#include <optional>
#include <string>

namespace tessarune {

struct ApprovalDetails {
  std::optional<std::string> diff_preview;
  std::optional<std::uint64_t> added_lines;
  std::optional<std::uint64_t> removed_lines;
  std::optional<std::uint64_t> change_size_bytes;
  std::optional<std::string> command_line;
  std::optional<std::string> resolved_binary;
  std::optional<std::string> binary_sha256;
  std::optional<std::uint64_t> binary_size;
  std::optional<std::uint64_t> binary_mtime;
  std::optional<std::uint64_t> binary_inode;
  std::optional<std::string> cwd;
  std::optional<std::string> risk_level;
  std::optional<std::uint64_t> timeout_secs;
};

}  // namespace tessarune
