#include "api/worker_api_url.h"

#include "records/json/utf8.h"

namespace tessarune {

std::string_view trim_worker_url(std::string_view worker_url) {
  // The settings hold JSON text, which is always UTF-8; anything else is left whole
  // for the parser to refuse.
  std::string_view text = is_valid_utf8(worker_url) ? trim_unicode_white_space(worker_url) : worker_url;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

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
