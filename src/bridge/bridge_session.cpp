#include "bridge/bridge_session.h"

#include <optional>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "bridge/announce_device.h"
#include "bridge/bridge_messages.h"
#include "bridge/inbound_messages.h"
#include "bridge/worker_socket.h"
#include "operations/outbound/outbound_queue.h"
#include "page_events/bridge_page_events.h"

namespace tessarune {
namespace {

namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// Background coroutines end on their own; what they throw is dropped.
void ignore_exception(const std::exception_ptr&) {}

// Shuts the connection when the session ends, unless the stop closes it gracefully.
class ShutOnExit {
 public:
  explicit ShutOnExit(std::shared_ptr<WorkerSocket> socket) : socket_(std::move(socket)) {}
  ShutOnExit(const ShutOnExit&) = delete;
  ShutOnExit& operator=(const ShutOnExit&) = delete;
  ~ShutOnExit() {
    if (socket_) socket_->shut();
  }
  void release() { socket_.reset(); }

 private:
  std::shared_ptr<WorkerSocket> socket_;
};

struct Dialing {
  bool done = false;
  Result<void> result;
};

net::awaitable<void> dial_in_background(std::shared_ptr<WorkerSocket> socket, std::string authorization,
                                        std::shared_ptr<Dialing> dialing, std::shared_ptr<Doorbell> doorbell) {
  dialing->result = co_await socket->dial(std::move(authorization));
  dialing->done = true;
  doorbell->ring_here();
}

enum class DialEnd { connected, stopped };

// Dials within the time limit; a stop ends the attempt early.
net::awaitable<Result<DialEnd>> dial_bounded(BridgeRun& run, std::shared_ptr<WorkerSocket> socket,
                                              std::string authorization) {
  auto dialing = std::make_shared<Dialing>();
  net::co_spawn(co_await net::this_coro::executor,
                dial_in_background(socket, std::move(authorization), dialing, run.doorbell), ignore_exception);
  Clock::time_point deadline = Clock::now() + run.options.timings.connect_timeout;
  bool stopped = false;
  bool timed_out = false;
  while (!dialing->done) {
    if (!stopped && !timed_out) {
      if (run.stop_requested()) {
        stopped = true;
        socket->abort_dial();
      } else if (Clock::now() >= deadline) {
        timed_out = true;
        socket->abort_dial();
      }
    }
    Clock::time_point wake = stopped || timed_out ? Clock::time_point::max() : deadline;
    co_await run.doorbell->wait_until(wake);
  }
  if (stopped) co_return DialEnd::stopped;
  if (timed_out) co_return fail("WebSocket connect failed: Connection attempt timed out");
  if (!dialing->result) co_return fail("WebSocket connect failed: " + dialing->result.error());
  co_return DialEnd::connected;
}

// The frame that the reader has read and the loop has not taken yet.
struct InboundChannel {
  explicit InboundChannel(net::any_io_executor executor) : taken(executor) {}
  std::optional<InboundFrame> frame;
  bool closed = false;
  net::steady_timer taken;  // cancelled when the loop takes the frame
};

// Keeps one read in flight: reads a frame, hands it over, waits until it is taken.
net::awaitable<void> read_frames(std::shared_ptr<WorkerSocket> socket, std::shared_ptr<InboundChannel> channel,
                                 std::shared_ptr<Doorbell> doorbell) {
  for (;;) {
    InboundFrame frame = co_await socket->read();
    if (channel->closed) co_return;
    bool last = frame.ends_connection();
    channel->frame = std::move(frame);
    doorbell->ring_here();
    if (last) co_return;
    while (channel->frame && !channel->closed) {
      channel->taken.expires_at(Clock::time_point::max());
      co_await channel->taken.async_wait(kTuple);
    }
    if (channel->closed) co_return;
  }
}

net::awaitable<void> close_in_background(std::shared_ptr<WorkerSocket> socket, std::chrono::milliseconds grace) {
  co_await socket->close(grace);
}

struct Writing {
  bool done = false;
  Result<void> result;
};

net::awaitable<void> write_in_background(std::shared_ptr<WorkerSocket> socket, std::string text,
                                         std::shared_ptr<Writing> writing, std::shared_ptr<Doorbell> doorbell) {
  writing->result = co_await socket->write_text(text);
  writing->done = true;
  doorbell->ring_here();
}

// Writes one frame (bounded by the socket's write time limit) while watching the
// stop signal: true once written; false when a stop came first, which ends the
// wait at once and leaves the frame to the close.
net::awaitable<Result<bool>> write_watching_stop(BridgeRun& run, const std::shared_ptr<WorkerSocket>& socket,
                                                 std::string text) {
  auto writing = std::make_shared<Writing>();
  net::co_spawn(co_await net::this_coro::executor, write_in_background(socket, std::move(text), writing, run.doorbell),
                ignore_exception);
  while (!writing->done) {
    if (run.stop_requested()) co_return false;
    co_await run.doorbell->wait_until(Clock::time_point::max());
  }
  if (!writing->result) co_return fail(writing->result.error());
  co_return true;
}

// The stop ends the session: the close frame follows (after any frame still being
// written) in the background, and the connection is dropped after the grace.
Result<void> end_on_stop(BridgeRun& run, net::any_io_executor executor, const std::shared_ptr<WorkerSocket>& socket,
                         ShutOnExit& shut_on_exit) {
  shut_on_exit.release();
  net::co_spawn(executor, close_in_background(socket, run.options.timings.close_grace), ignore_exception);
  return Result<void>{};
}

enum class Source { stop, heartbeat, outbound, inbound };
constexpr int kSourceCount = 4;

// The message loop: each turn takes the first ready source, polled in a fixed circular
// order from a random starting point, handles it completely and starts over.
net::awaitable<Result<void>> serve(BridgeRun& run, std::shared_ptr<WorkerSocket> socket, ShutOnExit& shut_on_exit) {
  net::any_io_executor executor = co_await net::this_coro::executor;
  auto [outbound, queue] = OutboundQueue::make([doorbell = run.doorbell] { doorbell->ring(); });
  auto channel = std::make_shared<InboundChannel>(executor);
  net::co_spawn(executor, read_frames(socket, channel, run.doorbell), ignore_exception);
  struct ChannelCloser {
    InboundChannel& channel;
    ~ChannelCloser() {
      channel.closed = true;
      channel.taken.cancel();
    }
  } channel_closer{*channel};

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> first_source(0, kSourceCount - 1);
  const auto period = run.options.timings.heartbeat_period;
  Clock::time_point next_heartbeat = Clock::now();

  for (;;) {
    // Once the stop is seen nothing else is handled: no frame of the Worker starts
    // work for a connection that is ending.
    if (run.stop_requested()) co_return end_on_stop(run, executor, socket, shut_on_exit);
    int start = first_source(random);
    bool handled = false;
    for (int step = 0; step < kSourceCount && !handled; ++step) {
      switch (static_cast<Source>((start + step) % kSourceCount)) {
        case Source::stop: {
          // A change to false is consumed here; a stop is taken at the top of the loop.
          handled = run.take_stop_change();
          break;
        }
        case Source::heartbeat: {
          if (Clock::now() < next_heartbeat) break;
          handled = true;
          next_heartbeat += period;
          Result<bool> sent = co_await write_watching_stop(run, socket, heartbeat_message_text());
          if (!sent) co_return fail("Heartbeat failed: " + sent.error());
          break;
        }
        case Source::outbound: {
          std::optional<OutboundQueue::Receiver::Popped> popped = queue.try_pop_held();
          if (!popped) break;
          handled = true;
          Result<bool> sent = co_await write_watching_stop(run, socket, std::move(popped->text));
          if (!sent) co_return fail("Could not send outbound message: " + sent.error());
          if (*sent) popped->delivery.written();
          break;
        }
        case Source::inbound: {
          if (!channel->frame) break;
          handled = true;
          InboundFrame frame = std::move(*channel->frame);
          channel->frame.reset();
          channel->taken.cancel();
          if (frame.kind == InboundFrame::Kind::closed) co_return fail("Remote WebSocket closed");
          if (frame.kind == InboundFrame::Kind::failed) co_return fail("WebSocket error: " + frame.data);
          if (frame.kind == InboundFrame::Kind::text) handle_inbound_text(frame.data, *run.events, *run.host, outbound);
          break;
        }
      }
    }
    if (!handled) co_await run.doorbell->wait_until(next_heartbeat);
  }
}

}  // namespace

Result<std::string> bridge_authorization_value(std::string_view token) {
  std::string value = "Bearer ";
  value.append(token);
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != 0x09) || byte == 0x7F) return fail("Invalid bridge token header");
  }
  return value;
}

net::awaitable<Result<void>> run_bridge_session(BridgeRun& run, const WorkerSocketEndpoint& endpoint) {
  BridgeHost& host = *run.host;
  Result<std::string> authorization = bridge_authorization_value(run.token);
  if (!authorization) co_return fail(authorization.error());
  net::any_io_executor executor = co_await net::this_coro::executor;
  Result<std::shared_ptr<WorkerSocket>> made =
      WorkerSocket::make(executor, endpoint, run.options.tls, run.options.timings.socket);
  if (!made) co_return fail("Invalid WebSocket request: " + made.error());
  std::shared_ptr<WorkerSocket> socket = *made;
  ShutOnExit shut_on_exit(socket);

  Result<DialEnd> dialed = co_await dial_bounded(run, socket, std::move(*authorization));
  if (!dialed) co_return fail(dialed.error());
  if (*dialed == DialEnd::stopped) co_return Result<void>{};

  host.set_connection_state(run.connection.generation, ConnectionState::connected, std::nullopt);
  emit_bridge_state(*run.events, host.snapshot_app_state());
  emit_bridge_activity(*run.events, "info", "Connected to remote MCP control plane");

  FrameWriter write = [&run, socket](std::string text) { return write_watching_stop(run, socket, std::move(text)); };
  Result<bool> announced = co_await announce_device(*run.host, write);
  if (!announced) co_return fail(announced.error());
  if (!*announced) co_return end_on_stop(run, executor, socket, shut_on_exit);
  co_return co_await serve(run, socket, shut_on_exit);
}

}  // namespace tessarune
