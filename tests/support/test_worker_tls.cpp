// The test Worker's connections over TLS: the server handshake and encrypted bytes.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "support/test_worker_transport.h"

namespace tessarune::testing::worker {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;

class TlsTransport final : public WorkerTransport {
 public:
  // OpenSSL sets up the session from the context here, so the certificate and key must already be
  // loaded into it.
  TlsTransport(net::ip::tcp::socket socket, net::ssl::context& tls) : stream_(std::move(socket), tls) {}

  net::any_io_executor executor() override { return stream_.get_executor(); }

  // Takes the server's side, waiting for the client to open the handshake. Application bytes can
  // pass only once this has succeeded.
  void async_start(DoneHandler done) override {
    stream_.async_handshake(net::ssl::stream_base::server, std::move(done));
  }
  // The list of buffers moves into the operation, but the memory they describe stays the caller's
  // and must live until `done` runs. Fewer bytes than asked for may arrive.
  void async_read_some(std::vector<net::mutable_buffer> buffers, IoHandler done) override {
    stream_.async_read_some(std::move(buffers), std::move(done));
  }
  void async_write_some(std::vector<net::const_buffer> buffers, IoHandler done) override {
    stream_.async_write_some(std::move(buffers), std::move(done));
  }
  void async_teardown(beast::role_type role, DoneHandler done) override {
    beast::async_teardown(role, stream_, std::move(done));
  }
  void shutdown_both() override {
    boost::system::error_code ignored;
    // Goes beneath TLS to the TCP socket, so no close_notify is sent and the peer sees the stream
    // cut off.
    beast::get_lowest_layer(stream_).shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  }
  void close() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).close(ignored);
  }

 private:
  beast::ssl_stream<net::ip::tcp::socket> stream_;
};

}  // namespace

std::unique_ptr<WorkerTransport> tls_transport(net::ip::tcp::socket socket, net::ssl::context& tls) {
  return std::make_unique<TlsTransport>(std::move(socket), tls);
}

}  // namespace tessarune::testing::worker
