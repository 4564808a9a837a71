#pragma once
// Inside the test Worker: the state its thread shares with the tests, and the
// coroutine that serves one accepted connection (test_worker_serving.cpp).

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/socket_transport.h"
#include "support/test_worker.h"

namespace tessarune::testing {

struct WorkerConnection::Recorded {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<WorkerFrame> frames;
  std::size_t pings = 0;  // control frames: not among the frames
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
  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor{io};
  std::optional<boost::asio::ssl::context> tls;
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

namespace worker {

inline constexpr auto kTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// A detached coroutine's end: errors were already handled where they happened.
inline void ignore_exception(const std::exception_ptr&) {}

// Serve one accepted connection (an HTTP request or a WebSocket) until it ends.
boost::asio::awaitable<void> serve(WorkerCore* core, std::unique_ptr<SocketTransport> transport);

}  // namespace worker
}  // namespace tessarune::testing
