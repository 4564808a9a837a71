/*
 * Runs sessions one after another on an event loop of its own. `run_bridge` builds the shared
 * state, ties the stop signal to the doorbell and blocks until `supervise` is done. `supervise`
 * chooses a target, runs a session, reports its failure and waits; a change of the stop signal
 * cuts that wait short. However its loop is left, the connection state is cleared before the page
 * gets the last snapshot. `spawn_bridge` does the same on a new thread.
 */
#include "bridge/bridge_supervisor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bridge/bridge_run.h"
#include "bridge/bridge_session.h"
#include "bridge/worker_target.h"
#include "page_events/bridge_page_events.h"

namespace tessarune {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

std::chrono::milliseconds backoff_duration(const BridgeTimings& timings, std::uint32_t seconds) {
  if (timings.backoff_duration) return timings.backoff_duration(seconds);
  return std::chrono::seconds(seconds);
}

// Turns an exception into an ordinary failure, so the supervisor retries instead of being unwound
// before its clean-up.
net::awaitable<Result<void>> guarded_session(BridgeRun& run, const WorkerSocketEndpoint& endpoint) {
  try {
    co_return co_await run_bridge_session(run, endpoint);
  } catch (const std::exception& error) {
    co_return fail(std::string("Bridge session failed: ") + error.what());
  }
}

enum class BackoffEnd { elapsed, stop_changed_to_false, stopped };

// Waits out the back-off delay unless the stop signal changes first.
net::awaitable<BackoffEnd> wait_backoff(BridgeRun& run, std::chrono::milliseconds delay) {
  // Fixed once, so a ring for another reason only repeats the checks and does not lengthen the
  // wait.
  Clock::time_point deadline = Clock::now() + delay;
  for (;;) {
    // Asked before the plain stop test: a signal that changed and now reads false must end the
    // wait too, and the next try then starts early.
    if (run.take_stop_change()) {
      co_return run.stop_requested() ? BackoffEnd::stopped : BackoffEnd::stop_changed_to_false;
    }
    if (run.stop_requested()) co_return BackoffEnd::stopped;
    if (Clock::now() >= deadline) co_return BackoffEnd::elapsed;
    co_await run.doorbell->wait_until(deadline);
  }
}

net::awaitable<void> supervise(BridgeRun& run) {
  BridgeHost& host = *run.host;
  std::uint32_t delay = kFirstBackoffSeconds;
  while (!run.stop_requested()) {
    WorkerTarget target = next_worker_target(run);
    if (target.other_worker) {
      // The token stays with its Worker: the connection ends, and the page says why.
      host.set_connection_state(run.connection.generation, ConnectionState::disconnected, target.endpoint.error());
      emit_bridge_activity(*run.events, "error", target.endpoint.error());
      break;
    }
    // A URL that cannot be used fails the try like a failed session. (The co_await
    // stands in a statement of its own: GCC 12 mishandles one inside a conditional
    // expression.)
    Result<void> session;
    if (target.endpoint) {
      session = co_await guarded_session(run, *target.endpoint);
    } else {
      session = fail(target.endpoint.error());
    }
    if (session) break;
    host.set_connection_state(run.connection.generation, ConnectionState::reconnecting, session.error());
    emit_bridge_state(*run.events, host.snapshot_app_state());
    emit_bridge_activity(*run.events, "error", session.error());
    BackoffEnd end = co_await wait_backoff(run, backoff_duration(run.options.timings, delay));
    if (end == BackoffEnd::stopped) break;
    // Also reached after an early end of the wait; a session that ran for long does not set the
    // delay back to 1.
    delay = next_backoff_seconds(delay);
  }
  host.clear_connection_state(run.connection.generation);
  emit_bridge_state(*run.events, host.snapshot_app_state());
  emit_bridge_activity(*run.events, "info", "Disconnected");
}

}  // namespace

std::uint32_t next_backoff_seconds(std::uint32_t seconds) {
  // 4 gives 8; 8 gives 15, as 16 is past the limit; 15 stays 15.
  return seconds * 2 >= kLongestBackoffSeconds ? kLongestBackoffSeconds : seconds * 2;
}

void run_bridge(PageEventsHandle events, BridgeHostHandle host, std::string token, BridgeConnection connection,
                BridgeOptions options) {
  if (!events) events = std::make_shared<NoPageEvents>();
  net::io_context io(1);
  BridgeRun run{std::move(events), std::move(host), std::move(connection), std::move(token), std::move(options),
                std::make_shared<Doorbell>(io.get_executor())};
  // Every change of the stop signal is counted and rings the doorbell.
  std::optional<StopSignal::Watch> watch;
  if (!run.stop_requested()) {
    watch = run.connection.stop.watch([changes = run.stop_changes, doorbell = run.doorbell] {
      // Counted before the ring, so the woken loop finds the change.
      changes->fetch_add(1);
      doorbell->ring();
    });
  }
  // Only queues the coroutine; `io.run` executes it and returns when no work is left, so `run`
  // outlives its use by reference.
  net::co_spawn(io, supervise(run), [](const std::exception_ptr&) {});
  io.run();
  // The callback posts to `io`, so its registration ends while `io` still exists.
  watch.reset();
}

BridgeThread& BridgeThread::operator=(BridgeThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread calls std::terminate, so the old thread is let go
    // first.
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

BridgeThread::~BridgeThread() {
  if (thread_.joinable()) thread_.detach();
}

void BridgeThread::join() {
  if (thread_.joinable()) thread_.join();
}

BridgeThread spawn_bridge(PageEventsHandle events, BridgeHostHandle host, std::string token,
                          BridgeConnection connection, BridgeOptions options) {
  return BridgeThread(std::thread([events = std::move(events), host = std::move(host), token = std::move(token),
                                   connection = std::move(connection), options = std::move(options)]() mutable {
    run_bridge(std::move(events), std::move(host), std::move(token), std::move(connection), std::move(options));
  }));
}

}  // namespace tessarune
