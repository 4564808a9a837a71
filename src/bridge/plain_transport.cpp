// WebSocket connections over plain TCP.
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "bridge/socket_transport.h"

namespace tessarune {
namespace {

namespace net = boost::asio;

// Passes each operation to the socket it owns; with no TLS layer there is no session to hand out
// and no handshake to do.
class PlainTransport final : public SocketTransport {
 public:
  explicit PlainTransport(net::ip::tcp::socket socket) : socket_(std::move(socket)) {}

  net::any_io_executor executor() override { return socket_.get_executor(); }
  net::ip::tcp::socket& socket() override { return socket_; }
  SSL* tls_session() override { return nullptr; }

  void async_handshake(DoneHandler done) override {
    // Posted, not called here: an asynchronous operation must not run its handler before it has
    // returned, and callers see the same order as with TLS.
    net::post(socket_.get_executor(), [done = std::move(done)]() mutable { done({}); });
  }
  void async_read_some(std::vector<net::mutable_buffer> buffers, IoHandler done) override {
    socket_.async_read_some(std::move(buffers), std::move(done));
  }
  void async_write_some(std::vector<net::const_buffer> buffers, IoHandler done) override {
    socket_.async_write_some(std::move(buffers), std::move(done));
  }
  void async_teardown(boost::beast::role_type role, DoneHandler done) override {
    // Qualified, because the method's own name hides Beast's free function.
    boost::beast::websocket::async_teardown(role, socket_, std::move(done));
  }

 private:
  net::ip::tcp::socket socket_;
};

}  // namespace

// The socket may still be unconnected; the owner can connect it through `socket()`.
std::unique_ptr<SocketTransport> plain_transport(net::ip::tcp::socket socket) {
  return std::make_unique<PlainTransport>(std::move(socket));
}

}  // namespace tessarune
