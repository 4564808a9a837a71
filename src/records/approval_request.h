#pragma once
// A tool call waiting for the user's answer, as the page shows it.

#include <cstdint>
#include <optional>
#include <string>

#include "records/capability.h"
#include "records/grant_scope.h"

namespace tessarune {

// The optional display and audit details of an approval request: what a file
// change or a command looks like to the user. Each is absent unless the action
// supplies it.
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

struct ApprovalRequest : ApprovalDetails {
  std::string approval_id;  // a random UUID text
  std::string request_id;
  Capability capability = Capability::get_device_info;
  std::string tool_name;  // the capability's wire name
  std::string target;
  GrantScope scope;  // what an allow_session answer grants
  std::string requester_login;
  bool is_mutation = false;
  std::int64_t created_at = 0;  // Unix milliseconds
};

// Every key always written, absent optional values as null. Fails only on a scope
// path that is no valid UTF-8.
Result<void> write_approval_request(JsonTextWriter& w, const ApprovalRequest& request);
Result<std::string> serialize_approval_request(const ApprovalRequest& request);

}  // namespace tessarune
