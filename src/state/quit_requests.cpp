#include "state/quit_requests.h"

#include "operations/application_quit.h"
#include "operations/task_threads.h"

namespace tessarune {

bool quit_requests(const AppState& state, std::chrono::milliseconds time) {
  request_disconnect(state);
  request_task_threads().close();
  application_quit().cancel();
  return request_task_threads().wait_until_no_tasks(time);
}

}  // namespace tessarune
