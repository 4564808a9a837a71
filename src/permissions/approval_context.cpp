/*
 * Gives access to the current task's approval context and keeps the list of registries that
 * granted its operation something. Grants are noted one by one and later revoked from that list.
 */
#include "permissions/approval_context.h"

#include "permissions/operation_grants.h"

namespace tessarune {

std::optional<OperationApprovalContext> current_approval_context() {
  if (const OperationApprovalContext* context = ApprovalContextSlot::current()) return *context;
  return std::nullopt;
}

void note_granted_registry(const OperationApprovalContext& context, SharedApprovalRegistry registry) {
  if (!context.granted_registries || !registry) return;
  std::lock_guard lock(context.granted_registries->mutex);
  context.granted_registries->registries.push_back(std::move(registry));
}

void revoke_granted_operation_grants(const OperationApprovalContext& context) {
  if (!context.granted_registries) return;
  // Revoking works on a copy so that the list's lock is free before any registry is touched. The
  // list itself is not emptied, and a registry noted twice is revoked twice.
  std::vector<SharedApprovalRegistry> registries;
  {
    std::lock_guard lock(context.granted_registries->mutex);
    registries = context.granted_registries->registries;
  }
  // Each registry's grant lock is taken in turn, never together with the list's.
  for (const SharedApprovalRegistry& registry : registries) revoke_operation_grants(*registry, context.operation_id);
}

}  // namespace tessarune
