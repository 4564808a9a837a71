/*
 * Registers two POST routes on a test Worker, and opens a listening socket whose connections are
 * never served. Route handlers and the test's own calls may run on different threads, so each
 * endpoint's mutex guards both its reply and its recorded requests.
 */
#include "support/sign_in_endpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tessarune::testing {

SignInEndpoints::SignInEndpoints(TestWorker& worker, const std::string& prefix) {
  serve(worker, prefix + "/api/device/oauth/start", start_);
  serve(worker, prefix + "/api/device/oauth/poll", poll_);
}

void SignInEndpoints::serve(TestWorker& worker, const std::string& path, const std::shared_ptr<Endpoint>& endpoint) {
  // The handler shares ownership of the endpoint, so the route still finds live state after the
  // SignInEndpoints object has gone.
  worker.add_http_route("POST", path, [endpoint](const HttpRequestInfo& request) {
    std::lock_guard lock(endpoint->mutex);
    endpoint->requests.push_back(request);
    return endpoint->reply;
  });
}

void SignInEndpoints::set_start_reply(HttpReply reply) {
  std::lock_guard lock(start_->mutex);
  start_->reply = std::move(reply);
}

void SignInEndpoints::set_poll_reply(HttpReply reply) {
  std::lock_guard lock(poll_->mutex);
  poll_->reply = std::move(reply);
}

std::vector<HttpRequestInfo> SignInEndpoints::start_requests() const {
  std::lock_guard lock(start_->mutex);
  return start_->requests;
}

std::vector<HttpRequestInfo> SignInEndpoints::poll_requests() const {
  std::lock_guard lock(poll_->mutex);
  return poll_->requests;
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then writes back into address.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  // The chain stops at the first failure. The descriptor is closed by hand because a constructor
  // that throws gets no destructor call.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

std::string SilentListener::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace tessarune::testing
