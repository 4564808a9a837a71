// How the test Worker serves one connection, plain or TLS: an HTTP request answered by
// a route, or a WebSocket whose frames are recorded and which sends what the test asks.

#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/transport_stream.h"
#include "support/test_worker_core.h"

namespace tessarune::testing::worker {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 0x7f can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Whether the connection's reader may read; a test pauses it to play a stalled Worker.
struct ReadGate {
  explicit ReadGate(net::any_io_executor executor) : resume(executor) {}
  bool paused = false;
  // Works as a wake-up signal, not as a clock: its expiry is put at the end of time, and cancel()
  // is what ends the wait. A waiter therefore has to look at `paused` again after waking.
  net::steady_timer resume;
};

// What the test asked a connection to send, taken by its writer in order.
struct Outbox {
  explicit Outbox(net::any_io_executor executor) : wake(executor) {}
  std::deque<WorkerConnection::Action> actions;
  // Set when the reader leaves its loop. From then on the sink discards new actions and the writer
  // returns.
  bool closed = false;
  net::steady_timer wake;
};

using WsStream = websocket::stream<TransportStream>;

// The connection's only sender of queued actions. It awaits each operation before taking the next,
// which keeps the test's order and meets Beast's rule of one write at a time. It runs detached, so
// it shares ownership of the stream and the outbox with the reader.
net::awaitable<void> write_actions(std::shared_ptr<WsStream> ws, std::shared_ptr<Outbox> outbox) {
  for (;;) {
    // Cancelling the timer while nobody waits has no effect, so an action queued during a write is
    // found by this check rather than by the wake-up.
    while (outbox->actions.empty() && !outbox->closed) {
      outbox->wake.expires_at(Clock::time_point::max());
      co_await outbox->wake.async_wait(kTuple);
    }
    // Actions still queued when the connection ends are discarded.
    if (outbox->closed) co_return;
    // Moved into the coroutine's frame, because net::buffer below only points at the bytes and
    // they must outlive the asynchronous write.
    WorkerConnection::Action action = std::move(outbox->actions.front());
    outbox->actions.pop_front();
    using Kind = WorkerConnection::Action::Kind;
    if (action.kind == Kind::text || action.kind == Kind::binary) {
      ws->text(action.kind == Kind::text);
      co_await ws->async_write(net::buffer(action.data), kTuple);
    } else if (action.kind == Kind::ping) {
      co_await ws->async_ping({}, kTuple);
    } else if (action.kind == Kind::close) {
      co_await ws->async_close(websocket::close_code::normal, kTuple);
    } else {
      // Only a drop gets here, since the sink handles pausing and resuming itself. Closing the
      // socket beneath the WebSocket layer sends no close frame and makes a read under way fail,
      // which ends the reader's loop.
      beast::error_code ignored;
      ws->next_layer().transport().socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      ws->next_layer().transport().socket().close(ignored);
    }
  }
}

// Accepts the upgrade, publishes the connection to the tests, then stays as its reader until the
// end, while write_actions sends beside it.
net::awaitable<void> serve_websocket(WorkerCore* core, TransportStream stream,
                                     http::request<http::string_body> request) {
  auto ws = std::make_shared<WsStream>(std::move(stream));
  auto recorded = std::make_shared<WorkerConnection::Recorded>();
  // No lock is needed yet, as no test can see the record before it is published below. A header
  // sent twice stays as two entries.
  recorded->target = std::string(request.target());
  for (const auto& field : request) recorded->headers.emplace_back(lower(field.name_string()), field.value());

  auto [accept_ec] = co_await ws->async_accept(request, kTuple);
  // A failed upgrade leaves before anything is published, so it takes up no connection index.
  if (accept_ec) co_return;
  // Beast runs this callback from inside a read, so pings that arrive while reading is paused are
  // counted only after it resumes.
  ws->control_callback([recorded](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) recorded->update([&] { ++recorded->pings; });
  });

  net::any_io_executor executor = co_await net::this_coro::executor;
  auto outbox = std::make_shared<Outbox>(executor);
  auto gate = std::make_shared<ReadGate>(executor);
  auto connection = std::make_shared<WorkerConnection>(core->self, recorded);
  connection->set_action_sink([outbox, gate](WorkerConnection::Action action) {
    using Kind = WorkerConnection::Action::Kind;
    // Takes effect at once instead of queueing: a pause posted after three texts can stop the
    // reader before those texts are written.
    if (action.kind == Kind::pause_reading || action.kind == Kind::resume_reading) {
      gate->paused = action.kind == Kind::pause_reading;
      gate->resume.cancel();
      return;
    }
    if (action.kind == Kind::drop) {  // the reader must see the end, paused or not
      gate->paused = false;
      gate->resume.cancel();
    }
    if (outbox->closed) return;
    outbox->actions.push_back(std::move(action));
    outbox->wake.cancel();
  });
  // Copied under the lock but run after its release, so a script that needs the core's mutex
  // cannot deadlock.
  std::function<void(WorkerConnection&)> script;
  {
    std::lock_guard lock(core->mutex);
    core->connections.push_back(connection);
    core->recorded.push_back(recorded);
    script = core->script;
  }
  core->changed.notify_all();
  net::co_spawn(executor, write_actions(ws, outbox), ignore_exception);
  if (script) script(*connection);

  for (;;) {
    // Looked at only between messages, which is why a read already started still delivers one
    // more.
    while (gate->paused && !outbox->closed) {
      gate->resume.expires_at(Clock::time_point::max());
      co_await gate->resume.async_wait(kTuple);
    }
    beast::flat_buffer buffer;
    // Reads a whole message: a text sent in several fragments is recorded as one frame.
    auto [ec, size] = co_await ws->async_read(buffer, kTuple);
    if (ec) {
      // Only a closing handshake leaves a close frame in the record; a broken TCP connection just
      // ends. A close without payload reads as code none with no reason and sets
      // close_payload_empty, while code 1000 without a reason does not.
      if (ec == websocket::error::closed) {
        websocket::close_reason reason = ws->reason();
        WorkerFrame frame{WorkerFrame::Kind::close, std::string(reason.reason.c_str()),
                          reason.code == websocket::close_code::none && reason.reason.empty(), Clock::now()};
        recorded->update([&] { recorded->frames.push_back(std::move(frame)); });
      }
      break;
    }
    WorkerFrame frame{ws->got_text() ? WorkerFrame::Kind::text : WorkerFrame::Kind::binary,
                      beast::buffers_to_string(buffer.data()), false, Clock::now()};
    recorded->update([&] { recorded->frames.push_back(std::move(frame)); });
  }
  // The writer is released and the socket closed before `ended` is announced, so a test woken by
  // it finds the socket already closed.
  outbox->closed = true;
  outbox->wake.cancel();
  beast::error_code ignored;
  ws->next_layer().transport().socket().close(ignored);
  recorded->update([&] { recorded->ended = true; });
  core->changed.notify_all();
}

net::awaitable<void> serve_http(WorkerCore* core, TransportStream& stream, const http::request<http::string_body>& request) {
  HttpRequestInfo info;
  info.method = std::string(request.method_string());
  info.target = std::string(request.target());
  // Unlike the WebSocket record, this map keeps one value per name: the last of a repeated header.
  for (const auto& field : request) info.headers[lower(field.name_string())] = std::string(field.value());
  info.body = request.body();
  // "/items?id=3" gives the path "/items"; without a '?', find answers npos and substr keeps the
  // whole target. The handler still sees the query in info.target.
  std::string path = info.target.substr(0, info.target.find('?'));
  TestWorker::HttpHandler handler;
  {
    // The handler is copied so that it runs without the lock and may take its time or add routes
    // itself.
    std::lock_guard lock(core->mutex);
    auto found = core->routes.find({info.method, path});
    if (found != core->routes.end()) handler = found->second;
  }
  HttpReply reply = handler ? handler(info) : HttpReply{404, "text/plain", "not found"};
  http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
  response.set(http::field::content_type, reply.content_type);
  response.keep_alive(false);
  response.body() = std::move(reply.body);
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  response.prepare_payload();
  co_await http::async_write(stream, response, kTuple);
}

}  // namespace

// Each early return destroys the stream and with it the connection, and tests see no trace of it.
// The first request decides the path: an upgrade hands the stream over for good, while a plain
// request gets one reply and then the shutdown.
net::awaitable<void> serve(WorkerCore* core, std::unique_ptr<SocketTransport> transport) {
  TransportStream stream(std::move(transport));
  auto [handshake_ec] = co_await stream.async_handshake(kTuple);
  if (handshake_ec) co_return;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [ec, size] = co_await http::async_read(stream, buffer, request, kTuple);
  if (ec) co_return;
  if (websocket::is_upgrade(request)) {
    co_await serve_websocket(core, std::move(stream), std::move(request));
  } else {
    co_await serve_http(core, stream, request);
    beast::error_code ignored;
    stream.transport().socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  }
}

}  // namespace tessarune::testing::worker
