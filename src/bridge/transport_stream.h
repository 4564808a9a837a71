#pragma once
// A connection as the stream Beast's HTTP and WebSocket code runs over: forwards every
// operation to its SocketTransport, plain or TLS alike, so that code over it is
// compiled once for both.

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>

#include "bridge/socket_transport.h"

namespace tessarune {

class TransportStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Signature = void(boost::system::error_code, std::size_t);

  explicit TransportStream(std::unique_ptr<SocketTransport> transport) : transport_(std::move(transport)) {}

  executor_type get_executor() { return transport_->executor(); }
  SocketTransport& transport() { return *transport_; }

  template <class Token>
  auto async_handshake(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { transport_->async_handshake(std::move(handler)); }, token);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return initiate_io<boost::asio::mutable_buffer>(buffers, token, &SocketTransport::async_read_some);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return initiate_io<boost::asio::const_buffer>(buffers, token, &SocketTransport::async_write_some);
  }

 private:
  // Starts a read or write of the transport over the buffers, listed.
  template <class Buffer, class Buffers, class Token>
  auto initiate_io(const Buffers& buffers, Token& token,
                   void (SocketTransport::*operation)(std::vector<Buffer>, SocketTransport::IoHandler)) {
    std::vector<Buffer> list;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
      list.push_back(*it);
    return boost::asio::async_initiate<Token, Signature>(
        [this, operation](auto handler, std::vector<Buffer> list) {
          ((*transport_).*operation)(std::move(list), std::move(handler));
        },
        token, std::move(list));
  }

  std::unique_ptr<SocketTransport> transport_;
};

// Found by Beast's WebSocket stream: how it ends a connection, and drops a failed one.
template <class Handler>
void async_teardown(boost::beast::role_type role, TransportStream& stream, Handler&& handler) {
  stream.transport().async_teardown(role, std::forward<Handler>(handler));
}
inline void beast_close_socket(TransportStream& stream) {
  boost::system::error_code ignored;
  stream.transport().socket().close(ignored);
}

}  // namespace tessarune
