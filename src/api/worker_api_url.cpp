/*
 * Parses the trimmed Worker URL once, refuses plain http to a non-loopback host, then fills every
 * field from that one parse and appends the path as plain text.
 */
#include "api/worker_api_url.h"

namespace tessarune {

Result<WorkerApiAddress> worker_api_address(std::string_view worker_url, std::string_view path) {
  std::string_view text = trim_worker_url(worker_url);
  WorkerUrl parsed = TRY(parse_worker_url(text));
  TRY_STATUS(require_secure_unless_loopback(parsed));
  WorkerApiAddress address;
  if (parsed.url.has_userinfo()) {
    // Changes the parsed URL in place, so the buffer copied next already lacks the login.
    parsed.url.remove_userinfo();
    address.url = std::string(parsed.url.buffer());
  } else {
    address.url = std::string(text);
  }
  address.url += path;
  address.host = parsed.host();
  address.port = parsed.port();
  address.loopback = parsed.loopback;
  address.origin = parsed.origin();
  return address;
}

Result<std::string> build_worker_api_url(std::string_view worker_url, std::string_view path) {
  WorkerApiAddress address = TRY(worker_api_address(worker_url, path));
  return std::move(address.url);
}

}  // namespace tessarune
