// WebSocket connections over TLS: the handshake and the encrypted bytes.
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "bridge/socket_transport.h"

namespace tessarune {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;

// Sends bytes through a TLS stream that owns the TCP socket. Connect first, then
// `async_handshake`, then read and write.
class TlsTransport final : public SocketTransport {
 public:
  TlsTransport(net::ip::tcp::socket socket, net::ssl::context& context, TlsRole role)
      : stream_(std::move(socket), context), role_(role) {}

  net::any_io_executor executor() override { return stream_.get_executor(); }
  // The raw TCP socket below the encryption: for connecting and closing, since bytes written to it
  // directly would bypass TLS.
  net::ip::tcp::socket& socket() override { return beast::get_lowest_layer(stream_); }
  // Still owned by the stream; settings for the handshake must be made before `async_handshake`.
  SSL* tls_session() override { return stream_.native_handle(); }

  void async_handshake(DoneHandler done) override {
    // The TLS role is fixed at construction, unlike the WebSocket role, which is passed to
    // `async_teardown`.
    stream_.async_handshake(role_ == TlsRole::client ? net::ssl::stream_base::client : net::ssl::stream_base::server,
                            std::move(done));
  }
  void async_read_some(std::vector<net::mutable_buffer> buffers, IoHandler done) override {
    stream_.async_read_some(std::move(buffers), std::move(done));
  }
  void async_write_some(std::vector<net::const_buffer> buffers, IoHandler done) override {
    stream_.async_write_some(std::move(buffers), std::move(done));
  }
  void async_teardown(beast::role_type role, DoneHandler done) override {
    // Beast's overload for TLS streams; the one for plain sockets would skip close_notify.
    beast::async_teardown(role, stream_, std::move(done));
  }

 private:
  beast::ssl_stream<net::ip::tcp::socket> stream_;
  TlsRole role_;
};

}  // namespace

std::unique_ptr<SocketTransport> tls_transport(net::ip::tcp::socket socket, net::ssl::context& context, TlsRole role) {
  return std::make_unique<TlsTransport>(std::move(socket), context, role);
}

}  // namespace tessarune
