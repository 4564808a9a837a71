#pragma once
// Operation grants: after the user approves a call inside a durable operation, the
// same request and capability of that operation may pass again for 60,000 ms.
// An unusable grant list never stops a call: add drops the grant, find answers false.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "permissions/approval_registry.h"
#include "permissions/grant_target.h"

namespace tessarune {

inline constexpr std::int64_t kOperationGrantValidityMillis = 60'000;

// Replaces any grant of the same operation, request and capability by the new one.
void add_operation_grant(ApprovalRegistry& registry, std::string operation_id, std::string request_id,
                         Capability capability, GrantScope scope, std::int64_t created_at);

// First removes every grant older than 60,000 ms (by the clock now), then answers
// whether a grant of this operation, request and capability covers the target.
bool find_operation_grant(ApprovalRegistry& registry, std::string_view operation_id, std::string_view request_id,
                          Capability capability, const GrantTarget& target);
bool find_operation_grant(ApprovalRegistry& registry, std::string_view operation_id, std::string_view request_id,
                          Capability capability, const std::optional<std::filesystem::path>& target);

// Removes every grant of the operation.
void revoke_operation_grants(ApprovalRegistry& registry, std::string_view operation_id);

}  // namespace tessarune
