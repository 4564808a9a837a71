/*
 * Sets up, answers and makes the call between two starts of the application over a Unix stream
 * socket. The listener binds a path, the caller connects to that same path, and the accepted
 * connection is dropped at once because connecting already says everything.
 */
#include "platform/instance_call.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessarune {
namespace {

Failure system_failure() { return fail(std::strerror(errno)); }

Result<sockaddr_un> socket_address(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socket_path.native();
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (text.size() >= sizeof(address.sun_path)) return fail("the path is too long for a socket: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace

Result<OwnedFd> listen_for_instance_calls(const std::filesystem::path& socket_path) {
  sockaddr_un address = TRY(socket_address(socket_path));
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_failure();
  ::unlink(socket_path.c_str());
  // Binding fails when the path already exists, hence the unlink just before.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return system_failure();
  if (::listen(fd.get(), 8) != 0) return system_failure();
  return fd;
}

bool take_instance_call(int listening_fd) {
  // On a non-blocking listener with nobody waiting this fails at once, giving false; an accepted
  // connection closes on return.
  OwnedFd call(::accept4(listening_fd, nullptr, nullptr, SOCK_CLOEXEC));
  return call.valid();
}

Result<void> call_running_instance(const std::filesystem::path& socket_path) {
  sockaddr_un address = TRY(socket_address(socket_path));
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return system_failure();
  int connected;
  do {
    connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) return system_failure();
  return {};
}

}  // namespace tessarune
