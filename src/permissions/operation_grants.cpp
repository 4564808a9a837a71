/*
 * Keeps the registry's list of operation grants, touching it only under grants_mutex. Expired
 * grants are removed during a search and not by a timer, so they may stay in the list until the
 * next call of find_operation_grant. A grant lets a call through only when operation, request,
 * capability and scope all fit.
 */
#include "permissions/operation_grants.h"

#include <algorithm>
#include <utility>

#include "permissions/grant_scope_covers.h"
#include "platform/clock.h"

namespace tessarune {
namespace {

// A clock that was set back would give a negative age; it is raised to 0, so the grant counts as
// new. With created_at 5,000 and now 3,000 the age is 0, not -2,000.
std::int64_t grant_age(const OperationGrant& grant, std::int64_t now) {
  return std::max<std::int64_t>(0, now - grant.created_at);
}

}  // namespace

void add_operation_grant(ApprovalRegistry& registry, std::string operation_id, std::string request_id,
                         Capability capability, GrantScope scope, std::int64_t created_at) {
  std::lock_guard lock(registry.grants_mutex);
  // Erasing has to come first: the predicate reads operation_id and request_id, which the
  // push_back below moves from.
  std::erase_if(registry.operation_grants, [&](const OperationGrant& grant) {
    return grant.operation_id == operation_id && grant.request_id == request_id && grant.capability == capability;
  });
  registry.operation_grants.push_back(
      OperationGrant{std::move(scope), std::move(operation_id), std::move(request_id), created_at, capability});
}

bool find_operation_grant(ApprovalRegistry& registry, std::string_view operation_id, std::string_view request_id,
                          Capability capability, const GrantTarget& target) {
  std::int64_t now = unix_millis_now();
  std::lock_guard lock(registry.grants_mutex);
  // Clears expired grants of every operation, not just the one asked about. A grant aged exactly
  // 60,000 ms stays, one aged 60,001 ms goes.
  std::erase_if(registry.operation_grants,
                [&](const OperationGrant& grant) { return grant_age(grant, now) > kOperationGrantValidityMillis; });
  // A match does not use the grant up: it can answer again until it expires, is replaced or is
  // revoked.
  return std::ranges::any_of(registry.operation_grants, [&](const OperationGrant& grant) {
    return grant.operation_id == operation_id && grant.request_id == request_id && grant.capability == capability &&
           grant_scope_covers(grant.scope, capability, target);
  });
}

bool find_operation_grant(ApprovalRegistry& registry, std::string_view operation_id, std::string_view request_id,
                          Capability capability, const std::optional<std::filesystem::path>& target) {
  // The target is resolved before the lock is taken: resolving reads the file system.
  return find_operation_grant(registry, operation_id, request_id, capability, GrantTarget::resolve(target));
}

void revoke_operation_grants(ApprovalRegistry& registry, std::string_view operation_id) {
  std::lock_guard lock(registry.grants_mutex);
  std::erase_if(registry.operation_grants,
                [&](const OperationGrant& grant) { return grant.operation_id == operation_id; });
}

}  // namespace tessarune
