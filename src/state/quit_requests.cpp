#include "state/quit_requests.h"

#include "operations/task_threads.h"
#include "platform/runtime/application_quit.h"

namespace tessarune {

bool quit_requests(const AppState& state, std::chrono::milliseconds time) {
  request_task_threads().close();
  // Set before the waits below are woken, so that every waiter sees it.
  application_quit().cancel();
  if (Result<SharedOperationCoordinator> coordinator = coordinator_handle(state))
    (*coordinator)->admission_wakeups().wake_all();
  reset_approval_registry(*state.approvals);
  const bool settled = request_task_threads().wait_until_no_tasks(time);
  // Only now, with the ended operations told, the connection ends.
  request_disconnect(state);
  return settled;
}

}  // namespace tessarune
