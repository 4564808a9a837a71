#include "api/worker_api_url.h"

namespace tessarune {

Result<std::string> build_worker_api_url(std::string_view worker_url, std::string_view path) {
  std::string_view text = trim_worker_url(worker_url);
  WorkerUrl parsed = TRY(parse_worker_url(text));
  TRY_STATUS(require_secure_unless_loopback(parsed));
  std::string address;
  if (parsed.url.has_userinfo()) {
    parsed.url.remove_userinfo();
    address = std::string(parsed.url.buffer());
  } else {
    address = std::string(text);
  }
  address += path;
  return address;
}

}  // namespace tessarune
