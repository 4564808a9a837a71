#pragma once
// The bytes under one WebSocket connection, plain TCP or TLS, behind one small
// interface: Beast's WebSocket code, among the slowest to compile, is compiled once
// over it (see transport_stream.h) instead of once per kind of stream. The Worker
// connection uses it as a client; the tests' Worker, as a server.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <openssl/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

namespace tessarune {

class SocketTransport {
 public:
  using IoHandler = std::move_only_function<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = std::move_only_function<void(boost::system::error_code)>;

  virtual ~SocketTransport() = default;
  virtual boost::asio::any_io_executor executor() = 0;
  // The TCP socket underneath: to connect it, set its options, shut it down, close it.
  virtual boost::asio::ip::tcp::socket& socket() = 0;
  // The TLS session, to set what the handshake checks; nullptr over plain TCP.
  virtual SSL* tls_session() = 0;
  // The TLS handshake in the transport's role; plain TCP is ready at once.
  virtual void async_handshake(DoneHandler done) = 0;
  virtual void async_read_some(std::vector<boost::asio::mutable_buffer> buffers, IoHandler done) = 0;
  virtual void async_write_some(std::vector<boost::asio::const_buffer> buffers, IoHandler done) = 0;
  // The end of a WebSocket closing handshake: TLS's close_notify, then TCP's.
  virtual void async_teardown(boost::beast::role_type role, DoneHandler done) = 0;
};

enum class TlsRole { client, server };

std::unique_ptr<SocketTransport> plain_transport(boost::asio::ip::tcp::socket socket);
// `context` must outlive the transport.
std::unique_ptr<SocketTransport> tls_transport(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                                               TlsRole role);

}  // namespace tessarune
