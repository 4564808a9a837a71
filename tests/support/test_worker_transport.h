#pragma once
// The bytes under one test Worker connection, plain TCP or TLS, behind one small
// interface: the HTTP and WebSocket serving is compiled once, over this, instead of once
// per kind of stream (Beast's WebSocket code is among the slowest to compile).

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

namespace tessarune::testing::worker {

class WorkerTransport {
 public:
  using IoHandler = std::move_only_function<void(boost::system::error_code, std::size_t)>;
  using DoneHandler = std::move_only_function<void(boost::system::error_code)>;

  virtual ~WorkerTransport() = default;
  virtual boost::asio::any_io_executor executor() = 0;
  // Readies the connection: the TLS handshake; plain TCP is ready at once.
  virtual void async_start(DoneHandler done) = 0;
  virtual void async_read_some(std::vector<boost::asio::mutable_buffer> buffers, IoHandler done) = 0;
  virtual void async_write_some(std::vector<boost::asio::const_buffer> buffers, IoHandler done) = 0;
  // The end of a WebSocket closing handshake: TLS's close_notify, then TCP's.
  virtual void async_teardown(boost::beast::role_type role, DoneHandler done) = 0;
  // On the TCP socket, errors ignored.
  virtual void shutdown_both() = 0;
  virtual void close() = 0;
};

std::unique_ptr<WorkerTransport> plain_transport(boost::asio::ip::tcp::socket socket);
std::unique_ptr<WorkerTransport> tls_transport(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls);

}  // namespace tessarune::testing::worker
