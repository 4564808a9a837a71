#pragma once
// One WebSocket connection to the Worker over TCP, with TLS for wss: dialing (name
// lookup, TCP, TLS with peer and host name verification against the system's CA
// store, the opening handshake with the authorization header), text frames both ways
// and the closing frame. Runs on one executor; one read and one write may be in flight.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "bridge/worker_socket_url.h"
#include "records/result.h"

namespace tessarune {

// What one read gave.
struct InboundFrame {
  enum class Kind { text, binary, closed, failed };
  Kind kind = Kind::failed;
  std::string data;  // the text, or the read error's description
  bool ends_connection() const { return kind == Kind::closed || kind == Kind::failed; }
};

struct WorkerTlsOptions {
  // PEM certificates trusted beside the system's CA store (tests only; empty in the app).
  std::string extra_trusted_ca_pem;
};

// How long the connection may stall: a Worker that stops reading or falls silent
// must not hold the session for ever.
struct WorkerSocketLimits {
  // A frame that is not written in this time fails and drops the connection.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(30)};
  // After half of this without anything received, a ping goes out; when nothing
  // (its pong included) arrives in the other half either, the connection is dropped
  // and the pending read fails.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
};

class WorkerSocket : public std::enable_shared_from_this<WorkerSocket> {
 public:
  // The stream for the endpoint's scheme; nothing is dialed yet.
  static Result<std::shared_ptr<WorkerSocket>> make(boost::asio::any_io_executor executor,
                                                    const WorkerSocketEndpoint& endpoint,
                                                    const WorkerTlsOptions& tls, WorkerSocketLimits limits = {});
  virtual ~WorkerSocket() = default;

  // Name lookup, TCP, TLS for wss and the opening handshake with the header
  // "authorization: <authorization>". Fails with the layer's description.
  virtual boost::asio::awaitable<Result<void>> dial(std::string authorization) = 0;
  // Ends a dial in progress (and any later step of it) with a failure. Same thread only.
  virtual void abort_dial() = 0;

  // One text frame, written and flushed; fails with the layer's description, or
  // after the write time limit (the connection is then dropped).
  virtual boost::asio::awaitable<Result<void>> write_text(std::string_view text) = 0;
  // The next message or the end of the stream. Pings are answered by the layer.
  virtual boost::asio::awaitable<InboundFrame> read() = 0;
  // A close frame with an empty payload; waits at most `grace` for the close handshake,
  // then drops the connection. Failures are ignored.
  virtual boost::asio::awaitable<void> close(std::chrono::milliseconds grace) = 0;
  // Drops the connection at once; reads and writes in flight end with an error.
  virtual void shut() = 0;
};

}  // namespace tessarune
