#pragma once
// What the operations need of the application that runs them: the storage handles,
// the approvals and the change history's folder, set once at start-up, and, through
// the application, the settings, the session grants and the page's state as they are
// at the moment of asking. A bundle of shared handles: a copy (for a task that needs
// its own) reaches the same application as the original.

#include <filesystem>
#include <memory>
#include <vector>

#include "harness/db_open.h"
#include "operations/operation_coordinator.h"
#include "page_events/page_events.h"
#include "permissions/approval_registry.h"
#include "permissions/request_connection.h"
#include "records/app_config.h"
#include "records/result.h"
#include "records/session_grant.h"

namespace tessarune {

// The application's live state as the operations see it. The application state
// implements it.
class OperationsHost {
 public:
  virtual ~OperationsHost() = default;
  // A copy of the current settings.
  virtual AppConfig current_config() const = 0;
  // A copy of the session grants, in the order added.
  virtual std::vector<SessionGrant> session_grants() const = 0;
  // Replaces the grants of the same capability and scope with this one; a grant made
  // for a request of a connection (`generation` not 0) is dropped unless that
  // connection is still the running one.
  virtual void add_session_grant(SessionGrant grant, ConnectionGeneration generation) const = 0;
  // "bridge-state" with the state as it is now, coalesced with the other tasks' (a
  // task that is emitting already emits this change too).
  virtual void emit_state(PageEvents& events) const = 0;
};

struct OperationsContext {
  // The storage handles, or the text of the failure that kept each from opening.
  Result<HarnessDb> harness_db;
  Result<SharedOperationCoordinator> coordinator;
  SharedApprovalRegistry approvals;
  // None without the product folder: no file change can then be snapshotted.
  std::shared_ptr<const std::filesystem::path> history_dir;
  std::shared_ptr<const OperationsHost> host;
};

// The storage handles (a new reference, or a copy of the failure text).
inline Result<HarnessDb> harness_db_handle(const OperationsContext& context) { return context.harness_db; }
inline Result<SharedOperationCoordinator> coordinator_handle(const OperationsContext& context) {
  return context.coordinator;
}

inline AppConfig current_config(const OperationsContext& context) { return context.host->current_config(); }
inline std::vector<SessionGrant> session_grants(const OperationsContext& context) {
  return context.host->session_grants();
}
inline void add_session_grant(const OperationsContext& context, SessionGrant grant,
                              ConnectionGeneration generation = 0) {
  context.host->add_session_grant(std::move(grant), generation);
}

}  // namespace tessarune
