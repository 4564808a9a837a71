/*
 * Runs a server on a loopback port, with one background thread driving its io_context, while test
 * threads watch and steer the connections. The accept loop wraps each socket in a plain or TLS
 * transport and starts a coroutine to serve it. Waiting methods read a connection's Recorded block
 * under its mutex, and sends go the other way, posted to the io_context for the sink to carry out.
 * Destruction has to close the acceptor and drop the connections before it stops the loop and
 * joins the thread.
 */
#include "support/test_worker.h"

#include <algorithm>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "support/test_worker_core.h"

// The serving of a connection is in test_worker_serving.cpp.

namespace tessarune::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

// --- WorkerConnection ---

WorkerConnection::WorkerConnection(std::weak_ptr<WorkerCore> core, std::shared_ptr<Recorded> recorded)
    : core_(std::move(core)), recorded_(std::move(recorded)) {}

// No lock guards sink_, so it must be set before another thread sends on this connection.
void WorkerConnection::set_action_sink(std::function<void(Action)> sink) { sink_ = std::move(sink); }

std::string WorkerConnection::target() const {
  std::lock_guard lock(recorded_->mutex);
  return recorded_->target;
}

// Names are compared exactly, so the caller must pass lower case. The first of several equal names
// wins.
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
  // With three frames, first = 1 answers the last two and first = 3 none. The check also keeps the
  // iterator below from passing the end.
  if (first >= recorded_->frames.size()) return {};
  return std::vector<WorkerFrame>(recorded_->frames.begin() + static_cast<std::ptrdiff_t>(first), recorded_->frames.end());
}

std::size_t WorkerConnection::wait_for_frame_count(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(recorded_->mutex);
  recorded_->changed.wait_for(lock, timeout, [&] { return recorded_->frames.size() >= count; });
  // After a timeout this is the smaller number reached, so the caller has to compare it with
  // count.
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
  // Each wake searches from the first frame again, so a match that arrived before the call is
  // found at once.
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

bool WorkerConnection::wait_for_pings(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(recorded_->mutex);
  return recorded_->changed.wait_for(lock, timeout, [&] { return recorded_->pings >= count; });
}

bool WorkerConnection::wait_until_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(recorded_->mutex);
  return recorded_->changed.wait_for(lock, timeout, [&] { return recorded_->ended; });
}

bool WorkerConnection::ended() const {
  std::lock_guard lock(recorded_->mutex);
  return recorded_->ended;
}

// These calls only queue an Action and return, so nothing need have been sent yet when they come
// back.
void WorkerConnection::send_text(std::string text) { post({Action::Kind::text, std::move(text)}); }
void WorkerConnection::send_binary(std::string data) { post({Action::Kind::binary, std::move(data)}); }
void WorkerConnection::send_ping() { post({Action::Kind::ping, {}}); }
void WorkerConnection::send_close() { post({Action::Kind::close, {}}); }
void WorkerConnection::drop() { post({Action::Kind::drop, {}}); }
void WorkerConnection::pause_reading() { post({Action::Kind::pause_reading, {}}); }
void WorkerConnection::resume_reading() { post({Action::Kind::resume_reading, {}}); }

void WorkerConnection::post(Action action) {
  // A test may keep a connection longer than its worker. The weak pointer then yields nothing and
  // the action is dropped; otherwise the core is held until the post is done.
  std::shared_ptr<WorkerCore> core = core_.lock();
  if (!core || !sink_) return;
  // The sink is copied into the posted work, which therefore does not touch this object when it
  // runs.
  net::post(core->io, [sink = sink_, action = std::move(action)]() mutable { sink(std::move(action)); });
}

// --- accepting ---

namespace {

net::awaitable<void> accept_connections(WorkerCore* core) {
  for (;;) {
    auto [ec, socket] = co_await core->acceptor.async_accept(worker::kTuple);
    // Closing the acceptor makes the pending accept fail, which ends this loop.
    if (ec) co_return;
    std::unique_ptr<SocketTransport> transport = core->tls
                                                     ? tls_transport(std::move(socket), *core->tls, TlsRole::server)
                                                     : plain_transport(std::move(socket));
    // Each connection gets its own coroutine, so one that is slow does not hold up the next
    // accept.
    net::co_spawn(core->io, worker::serve(core, std::move(transport)), worker::ignore_exception);
  }
}

}  // namespace

// --- TestWorker ---

TestWorker::TestWorker() : TestWorker(Options{}) {}

TestWorker::TestWorker(Options options) : core_(std::make_shared<WorkerCore>()) {
  core_->self = core_;
  // TLS needs both the certificate and the key; with either one empty the worker serves plain
  // HTTP.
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
  // The endpoint asked for port 0, so the real number is known only after bind.
  core_->port = core_->acceptor.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when the io_context has no
  // work.
  net::co_spawn(core_->io, accept_connections(core_.get()), worker::ignore_exception);
  // The raw pointer stays valid because the destructor joins this thread before core_ is released.
  core_->thread = std::thread([core = core_.get()] { core->io.run(); });
}

TestWorker::~TestWorker() {
  // Closed on the loop's thread, since the accept coroutine uses the acceptor there and it must
  // not be used from two threads at once.
  net::post(core_->io, [core = core_.get()] {
    boost::system::error_code ignored;
    core->acceptor.close(ignored);
  });
  std::vector<std::shared_ptr<WorkerConnection>> connections;
  {
    // Copied so that the mutex is free again while the connections are dropped and waited for.
    std::lock_guard lock(core_->mutex);
    connections = core_->connections;
  }
  for (const auto& connection : connections) connection->drop();
  // Let the drops and the closing ends run, then stop whatever is left.
  for (int i = 0; i < 200 && open_connection_count() > 0; ++i) std::this_thread::sleep_for(5ms);
  // The wait above sleeps at most 200 times 5 ms, about one second. Stopping the loop then makes
  // run() return, so the join does not hang on a connection still open.
  core_->io.stop();
  core_->thread.join();
}

std::uint16_t TestWorker::port() const { return core_->port; }

std::string TestWorker::url() const {
  return std::string(core_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void TestWorker::add_http_route(std::string method, std::string path, HttpHandler handler) {
  std::lock_guard lock(core_->mutex);
  // A second handler for the same method and path replaces the first.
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
  // Index 1 needs two connections in the list. The size is checked again because the wait may have
  // timed out, and null then tells the caller so.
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
  // ended() locks each connection's own mutex, so counting on a copy avoids holding the core's
  // mutex at the same time.
  return static_cast<std::size_t>(std::ranges::count_if(connections, [](const auto& c) { return !c->ended(); }));
}

}  // namespace tessarune::testing
