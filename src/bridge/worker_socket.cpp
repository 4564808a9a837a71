/*
 * Drives one WebSocket client connection over plain TCP or TLS. `make` builds the transport, with
 * a TLS context when the endpoint is secure; `dial` then resolves, connects, does the TLS
 * handshake where needed and upgrades to WebSocket, and must succeed before `write_text` and
 * `read` are used. `abort_dial` and the timers force an end through `shut`, which closes the TCP
 * socket so that pending operations on it finish with an error. The timer handlers hold weak
 * references, so they do not keep the connection alive.
 */
#include "bridge/worker_socket.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bridge/transport_stream.h"

namespace tessarune {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// Makes each await return its error code in the tuple instead of throwing.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

std::string describe(const beast::error_code& ec) { return ec.message(); }

// Plain or TLS alike, over the transport the endpoint's scheme asks for (TLS when it
// comes with a context).
class TransportWorkerSocket final : public WorkerSocket {
 public:
  TransportWorkerSocket(net::any_io_executor executor, WorkerSocketEndpoint endpoint, WorkerSocketLimits limits,
                        std::shared_ptr<ssl::context> tls_context, std::unique_ptr<SocketTransport> transport)
      : endpoint_(std::move(endpoint)),
        limits_(limits),
        tls_context_(std::move(tls_context)),
        resolver_(executor),
        ws_(std::move(transport)) {}

  net::awaitable<Result<void>> dial(std::string authorization) override {
    auto [resolve_ec, endpoints] = co_await resolver_.async_resolve(endpoint_.host, endpoint_.port, kTuple);
    // Tested before the error after each step: an abort can arrive when the step has already
    // succeeded, and its own text should win over the cancelled step's.
    if (aborted_) co_return fail(std::string(kAbortedText));
    if (resolve_ec) co_return fail(describe(resolve_ec));

    auto [connect_ec, connected] = co_await net::async_connect(socket(), endpoints, kTuple);
    if (aborted_) co_return fail(std::string(kAbortedText));
    if (connect_ec) co_return fail(describe(connect_ec));
    beast::error_code ignored;
    // Only a matter of latency, so a failure does not end the dial.
    socket().set_option(net::ip::tcp::no_delay(true), ignored);

    if (secure()) {
      // The name check must be in place before the handshake that applies it.
      if (Result<void> prepared = prepare_tls(); !prepared) co_return prepared;
      auto [tls_ec] = co_await ws_.next_layer().async_handshake(kTuple);
      if (aborted_) co_return fail(std::string(kAbortedText));
      if (tls_ec) co_return fail(describe(tls_ec));
    }

    // A silent Worker is pinged, and dropped when even the pong does not come. Set
    // before the handshake, which starts the timer; the dial has its own limit.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = websocket::stream_base::none();
    // Beast sends its ping after half of this time without traffic, and gives the connection up
    // once all of it has passed.
    timeouts.idle_timeout = limits_.idle_timeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [authorization = std::move(authorization)](websocket::request_type& request) {
          request.set("authorization", authorization);
        }));
    auto [handshake_ec] = co_await ws_.async_handshake(endpoint_.host_header, endpoint_.target, kTuple);
    if (aborted_) co_return fail(std::string(kAbortedText));
    if (handshake_ec) co_return fail(describe(handshake_ec));
    ws_.text(true);
    co_return Result<void>{};
  }

  void abort_dial() override {
    // Set first, so a step that completes despite the cancel still sees it and stops. A plain
    // bool, so this must run on the thread that runs the dial.
    aborted_ = true;
    resolver_.cancel();
    shut();
  }

  net::awaitable<Result<void>> write_text(std::string_view text) override {
    // A Worker that stops reading would hold the write for ever: a timer drops the
    // connection, which ends the write.
    auto timed_out = std::make_shared<bool>(false);
    net::steady_timer guard(resolver_.get_executor());
    guard.expires_after(limits_.write_timeout);
    // The flag is shared because this handler can run after the coroutine has ended; a cancelled
    // timer arrives with an error and does nothing.
    guard.async_wait([weak = weak_from_this(), timed_out](const beast::error_code& ec) {
      if (ec) return;
      *timed_out = true;
      if (auto self = weak.lock()) self->shut();
    });
    // The buffer only points at `text`, which must stay valid until the write ends.
    auto [ec, written] = co_await ws_.async_write(net::buffer(text.data(), text.size()), kTuple);
    guard.cancel();
    // Read before `ec`, as the closed socket would otherwise report just a cancelled write.
    if (*timed_out) co_return fail("the Worker took more than " + std::to_string(limits_.write_timeout.count()) +
                                   " ms to take the frame");
    if (ec) co_return fail(describe(ec));
    co_return Result<void>{};
  }

  net::awaitable<InboundFrame> read() override {
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, kTuple);
    InboundFrame frame;
    // A TCP end without a closing handshake counts as closed too, not as a failure.
    if (ec == websocket::error::closed || ec == net::error::eof) {
      frame.kind = InboundFrame::Kind::closed;
    } else if (ec) {
      frame.kind = InboundFrame::Kind::failed;
      frame.data = describe(ec);
    } else {
      frame.kind = ws_.got_text() ? InboundFrame::Kind::text : InboundFrame::Kind::binary;
      frame.data = beast::buffers_to_string(buffer.data());
    }
    co_return frame;
  }

  net::awaitable<void> close(std::chrono::milliseconds grace) override {
    // The layer waits for the Worker's close reply; a timer bounds that wait.
    net::steady_timer guard(resolver_.get_executor());
    guard.expires_after(grace);
    guard.async_wait([weak = weak_from_this()](const beast::error_code& ec) {
      if (auto self = weak.lock(); self && !ec) self->shut();
    });
    // The outcome does not matter: the socket is closed right after, whether the Worker replied,
    // failed or ran out of grace.
    co_await ws_.async_close(websocket::close_reason{}, kTuple);
    guard.cancel();
    shut();
  }

  void shut() override {
    beast::error_code ignored;
    socket().close(ignored);
  }

 private:
  static constexpr std::string_view kAbortedText = "Connection attempt stopped";

  bool secure() const { return tls_context_ != nullptr; }
  net::ip::tcp::socket& socket() { return ws_.next_layer().transport().socket(); }

  // The peer must present a certificate that chains to a trusted CA and names the host:
  // a DNS name (sent as SNI too) or, for an address, that IP address.
  Result<void> prepare_tls() {
    SSL* handle = ws_.next_layer().transport().tls_session();
    beast::error_code ec;
    auto address = net::ip::make_address(endpoint_.host, ec);
    bool host_checked = false;
    if (ec) {
      host_checked = SSL_set1_host(handle, endpoint_.host.c_str()) == 1 &&
                     SSL_set_tlsext_host_name(handle, endpoint_.host.c_str()) == 1;
    } else {
      host_checked = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), address.to_string().c_str()) == 1;
    }
    if (!host_checked) return fail("Could not set the TLS host name check");
    // Sets the verify mode and keeps the callback already installed. Without SSL_VERIFY_PEER a
    // client goes on after a failed certificate check.
    SSL_set_verify(handle, SSL_VERIFY_PEER, SSL_get_verify_callback(handle));
    return {};
  }

  WorkerSocketEndpoint endpoint_;
  WorkerSocketLimits limits_;
  std::shared_ptr<ssl::context> tls_context_;  // outlives the stream that uses it
  net::ip::tcp::resolver resolver_;
  websocket::stream<TransportStream> ws_;
  bool aborted_ = false;
};

// Asio's context calls throw; they are caught here so the caller gets an error text.
Result<std::shared_ptr<ssl::context>> make_tls_context(const WorkerTlsOptions& options) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    // Leaves TLS 1.2 and newer.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context->set_default_verify_paths();
    // Added to the system's default CAs, not put in their place.
    if (!options.extra_trusted_ca_pem.empty())
      context->add_certificate_authority(net::buffer(options.extra_trusted_ca_pem));
    context->set_verify_mode(ssl::verify_peer);
    return context;
  } catch (const std::exception& error) {
    return fail(std::string("TLS setup failed: ") + error.what());
  }
}

}  // namespace

Result<std::shared_ptr<WorkerSocket>> WorkerSocket::make(net::any_io_executor executor,
                                                         const WorkerSocketEndpoint& endpoint,
                                                         const WorkerTlsOptions& tls, WorkerSocketLimits limits) {
  // The null context is what makes `secure()` false, so `dial` skips TLS.
  if (!endpoint.secure)
    return std::make_shared<TransportWorkerSocket>(executor, endpoint, limits, nullptr,
                                                   plain_transport(net::ip::tcp::socket(executor)));
  std::shared_ptr<ssl::context> context = TRY(make_tls_context(tls));
  // Built before `context` is moved into the socket object, which then keeps it alive for the
  // transport.
  std::unique_ptr<SocketTransport> transport = tls_transport(net::ip::tcp::socket(executor), *context, TlsRole::client);
  return std::make_shared<TransportWorkerSocket>(executor, endpoint, limits, std::move(context), std::move(transport));
}

}  // namespace tessarune
