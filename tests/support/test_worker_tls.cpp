// The test Worker's serving over TLS.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/test_worker_serving.h"

namespace tessarune::testing::worker {

namespace ssl = boost::asio::ssl;

net::awaitable<void> serve_tls(WorkerCore* core, net::ip::tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *core->tls);
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
  if (ec) co_return;
  co_await serve_stream(core, std::move(stream));
}

}  // namespace tessarune::testing::worker
