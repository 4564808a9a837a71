#include "support/test_worker.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tessarune::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void ignore_exception(const std::exception_ptr&) {}
}  // namespace

struct WorkerConnection::Recorded {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<WorkerFrame> frames;
  bool ended = false;

  template <class F>
  void update(F&& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
};

struct WorkerCore {
  net::io_context io{1};
  net::ip::tcp::acceptor acceptor{io};
  std::optional<ssl::context> tls;
  std::thread thread;
  std::weak_ptr<WorkerCore> self;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::shared_ptr<WorkerConnection>> connections;
  std::vector<std::shared_ptr<WorkerConnection::Recorded>> recorded;
  std::map<std::pair<std::string, std::string>, TestWorker::HttpHandler> routes;
  std::function<void(WorkerConnection&)> script;
};

// --- WorkerConnection ---

WorkerConnection::WorkerConnection(std::weak_ptr<WorkerCore> core, std::shared_ptr<Recorded> recorded)
    : core_(std::move(core)), recorded_(std::move(recorded)) {}

void WorkerConnection::set_action_sink(std::function<void(Action)> sink) { sink_ = std::move(sink); }

std::string WorkerConnection::target() const {
  std::lock_guard lock(recorded_->mutex);
  return recorded_->target;
}

std::optional<std::string> WorkerConnection::header(std::string_view lower_case_name) const {
  std::lock_guard lock(recorded_->mutex);
  for (const auto& [name, value] : recorded_->headers) {
    if (name == lower_case_name) return value;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> WorkerConnection::headers() const {
  std::lock_guard lock(recorded_->mutex);
  return recorded_->headers;
}

std::vector<WorkerFrame> WorkerConnection::frames() const {
  std::lock_guard lock(recorded_->mutex);
  return recorded_->frames;
}

std::vector<WorkerFrame> WorkerConnection::frames_from(std::size_t first) const {
  std::lock_guard lock(recorded_->mutex);
  if (first >= recorded_->frames.size()) return {};
  return std::vector<WorkerFrame>(recorded_->frames.begin() + static_cast<std::ptrdiff_t>(first), recorded_->frames.end());
}

std::size_t WorkerConnection::wait_for_frame_count(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(recorded_->mutex);
  recorded_->changed.wait_for(lock, timeout, [&] { return recorded_->frames.size() >= count; });
  return recorded_->frames.size();
}

std::vector<WorkerFrame> WorkerConnection::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(recorded_->mutex);
  recorded_->changed.wait_for(lock, timeout, [&] { return recorded_->frames.size() >= count; });
  return recorded_->frames;
}

std::optional<WorkerFrame> WorkerConnection::wait_for_text(std::string_view needle,
                                                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(recorded_->mutex);
  std::optional<WorkerFrame> found;
  recorded_->changed.wait_for(lock, timeout, [&] {
    for (const WorkerFrame& frame : recorded_->frames) {
      if (frame.kind == WorkerFrame::Kind::text && frame.data.find(needle) != std::string::npos) {
        found = frame;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool WorkerConnection::wait_until_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(recorded_->mutex);
  return recorded_->changed.wait_for(lock, timeout, [&] { return recorded_->ended; });
}

bool WorkerConnection::ended() const {
  std::lock_guard lock(recorded_->mutex);
  return recorded_->ended;
}

void WorkerConnection::send_text(std::string text) { post({Action::Kind::text, std::move(text)}); }
void WorkerConnection::send_binary(std::string data) { post({Action::Kind::binary, std::move(data)}); }
void WorkerConnection::send_ping() { post({Action::Kind::ping, {}}); }
void WorkerConnection::send_close() { post({Action::Kind::close, {}}); }
void WorkerConnection::drop() { post({Action::Kind::drop, {}}); }
void WorkerConnection::pause_reading() { post({Action::Kind::pause_reading, {}}); }
void WorkerConnection::resume_reading() { post({Action::Kind::resume_reading, {}}); }

void WorkerConnection::post(Action action) {
  std::shared_ptr<WorkerCore> core = core_.lock();
  if (!core || !sink_) return;
  net::post(core->io, [sink = sink_, action = std::move(action)]() mutable { sink(std::move(action)); });
}

// --- serving ---

namespace {

// Whether the connection's reader may read; a test pauses it to play a stalled Worker.
struct ReadGate {
  explicit ReadGate(net::any_io_executor executor) : resume(executor) {}
  bool paused = false;
  net::steady_timer resume;
};

// What the test asked a connection to send, taken by its writer in order.
struct Outbox {
  explicit Outbox(net::any_io_executor executor) : wake(executor) {}
  std::deque<WorkerConnection::Action> actions;
  bool closed = false;
  net::steady_timer wake;
};

template <class WsStream>
net::awaitable<void> write_actions(std::shared_ptr<WsStream> ws, std::shared_ptr<Outbox> outbox) {
  for (;;) {
    while (outbox->actions.empty() && !outbox->closed) {
      outbox->wake.expires_at(Clock::time_point::max());
      co_await outbox->wake.async_wait(kTuple);
    }
    if (outbox->closed) co_return;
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
      beast::error_code ignored;
      beast::get_lowest_layer(*ws).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*ws).socket().close(ignored);
    }
  }
}

template <class Stream>
net::awaitable<void> serve_websocket(WorkerCore* core, Stream stream, http::request<http::string_body> request) {
  using WsStream = websocket::stream<Stream>;
  auto ws = std::make_shared<WsStream>(std::move(stream));
  auto recorded = std::make_shared<WorkerConnection::Recorded>();
  recorded->target = std::string(request.target());
  for (const auto& field : request) recorded->headers.emplace_back(lower(field.name_string()), field.value());

  auto [accept_ec] = co_await ws->async_accept(request, kTuple);
  if (accept_ec) co_return;

  net::any_io_executor executor = co_await net::this_coro::executor;
  auto outbox = std::make_shared<Outbox>(executor);
  auto gate = std::make_shared<ReadGate>(executor);
  auto connection = std::make_shared<WorkerConnection>(core->self, recorded);
  connection->set_action_sink([outbox, gate](WorkerConnection::Action action) {
    using Kind = WorkerConnection::Action::Kind;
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
    while (gate->paused && !outbox->closed) {
      gate->resume.expires_at(Clock::time_point::max());
      co_await gate->resume.async_wait(kTuple);
    }
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws->async_read(buffer, kTuple);
    if (ec) {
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
  outbox->closed = true;
  outbox->wake.cancel();
  beast::error_code ignored;
  beast::get_lowest_layer(*ws).socket().close(ignored);
  recorded->update([&] { recorded->ended = true; });
  core->changed.notify_all();
}

template <class Stream>
net::awaitable<void> serve_http(WorkerCore* core, Stream& stream, const http::request<http::string_body>& request) {
  HttpRequestInfo info;
  info.method = std::string(request.method_string());
  info.target = std::string(request.target());
  for (const auto& field : request) info.headers[lower(field.name_string())] = std::string(field.value());
  info.body = request.body();
  std::string path = info.target.substr(0, info.target.find('?'));
  TestWorker::HttpHandler handler;
  {
    std::lock_guard lock(core->mutex);
    auto found = core->routes.find({info.method, path});
    if (found != core->routes.end()) handler = found->second;
  }
  HttpReply reply = handler ? handler(info) : HttpReply{404, "text/plain", "not found"};
  http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
  response.set(http::field::content_type, reply.content_type);
  response.keep_alive(false);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  co_await http::async_write(stream, response, kTuple);
}

template <class Stream>
net::awaitable<void> serve_stream(WorkerCore* core, Stream stream) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [ec, size] = co_await http::async_read(stream, buffer, request, kTuple);
  if (ec) co_return;
  if (websocket::is_upgrade(request)) {
    co_await serve_websocket(core, std::move(stream), std::move(request));
  } else {
    co_await serve_http(core, stream, request);
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  }
}

net::awaitable<void> serve_tls(WorkerCore* core, net::ip::tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *core->tls);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
  if (ec) co_return;
  co_await serve_stream(core, std::move(stream));
}

net::awaitable<void> accept_connections(WorkerCore* core) {
  for (;;) {
    auto [ec, socket] = co_await core->acceptor.async_accept(kTuple);
    if (ec) co_return;
    if (core->tls) {
      net::co_spawn(core->io, serve_tls(core, std::move(socket)), ignore_exception);
    } else {
      net::co_spawn(core->io, serve_stream(core, beast::tcp_stream(std::move(socket))), ignore_exception);
    }
  }
}

}  // namespace

// --- TestWorker ---

TestWorker::TestWorker() : TestWorker(Options{}) {}

TestWorker::TestWorker(Options options) : core_(std::make_shared<WorkerCore>()) {
  core_->self = core_;
  if (!options.tls_certificate_pem.empty() && !options.tls_private_key_pem.empty()) {
    core_->tls.emplace(ssl::context::tls_server);
    core_->tls->use_certificate_chain(net::buffer(options.tls_certificate_pem));
    core_->tls->use_private_key(net::buffer(options.tls_private_key_pem), ssl::context::pem);
  }
  net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  core_->acceptor.open(endpoint.protocol());
  core_->acceptor.set_option(net::socket_base::reuse_address(true));
  // Set before listening, so that accepted connections take it (and their window) over.
  if (options.receive_buffer_bytes > 0)
    core_->acceptor.set_option(net::socket_base::receive_buffer_size(options.receive_buffer_bytes));
  core_->acceptor.bind(endpoint);
  core_->acceptor.listen();
  core_->port = core_->acceptor.local_endpoint().port();
  net::co_spawn(core_->io, accept_connections(core_.get()), ignore_exception);
  core_->thread = std::thread([core = core_.get()] { core->io.run(); });
}

TestWorker::~TestWorker() {
  net::post(core_->io, [core = core_.get()] {
    beast::error_code ignored;
    core->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<WorkerConnection>> connections;
  {
    std::lock_guard lock(core_->mutex);
    connections = core_->connections;
  }
  for (const auto& connection : connections) connection->drop();
  // Let the drops and the closing ends run, then stop whatever is left.
  for (int i = 0; i < 200 && open_connection_count() > 0; ++i) std::this_thread::sleep_for(5ms);
  core_->io.stop();
  core_->thread.join();
}

std::uint16_t TestWorker::port() const { return core_->port; }

std::string TestWorker::url() const {
  return std::string(core_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void TestWorker::add_http_route(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(core_->mutex);
  core_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestWorker::set_connection_script(std::function<void(WorkerConnection&)> script) {
  std::lock_guard lock(core_->mutex);
  core_->script = std::move(script);
}

std::shared_ptr<WorkerConnection> TestWorker::wait_for_connection(std::size_t index,
                                                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(core_->mutex);
  core_->changed.wait_for(lock, timeout, [&] { return core_->connections.size() > index; });
  return core_->connections.size() > index ? core_->connections[index] : nullptr;
}

std::size_t TestWorker::connection_count() const {
  std::lock_guard lock(core_->mutex);
  return core_->connections.size();
}

std::size_t TestWorker::open_connection_count() const {
  std::vector<std::shared_ptr<WorkerConnection>> connections;
  {
    std::lock_guard lock(core_->mutex);
    connections = core_->connections;
  }
  return static_cast<std::size_t>(std::ranges::count_if(connections, [](const auto& c) { return !c->ended(); }));
}

}  // namespace tessarune::testing
