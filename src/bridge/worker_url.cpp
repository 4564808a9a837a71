/*
 * Reads a Worker URL once and answers questions about it from that single parse. Callers trim the
 * text, parse it, and, where a secret will travel, apply the plain http check, which relies on the
 * two flags the parse has set. Host, port and origin are computed from the stored URL on demand,
 * so they follow later edits to it, while the flags do not.
 */
#include "bridge/worker_url.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <boost/url/parse.hpp>

#include "records/json/utf8.h"

namespace tessarune {
namespace {

namespace urls = boost::urls;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback_host(const urls::url& url) {
  switch (url.host_type()) {
    case urls::host_type::ipv4:
      return (url.host_ipv4_address().to_uint() >> 24) == 127;
    case urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case urls::host_type::name:
      return lower_ascii(url.host_address()) == "localhost";
    default:
      return false;
  }
}

}  // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view trim_worker_url(std::string_view worker_url) {
  // The settings hold JSON text, which is always UTF-8; anything else is left whole
  // for the parser to refuse.
  std::string_view text = is_valid_utf8(worker_url) ? trim_unicode_white_space(worker_url) : worker_url;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

Result<WorkerUrl> parse_worker_url(std::string_view text) {
  auto parsed = urls::parse_uri(urls::string_view(text.data(), text.size()));
  if (!parsed) return fail(std::string(kWorkerUrlInvalid));
  WorkerUrl worker_url{urls::url(*parsed), false};
  const urls::url& url = worker_url.url;

  std::string scheme = lower_ascii(url.scheme());
  if (scheme == "https") {
    worker_url.secure = true;
  } else if (scheme != "http") {
    return fail(std::string(kWorkerUrlWrongScheme));
  }
  // Both schemes need a host; an empty port means the scheme's default.
  if (!url.has_authority() || url.encoded_host().empty()) return fail(std::string(kWorkerUrlInvalid));
  // The length test runs first and keeps std::stoul within range: five digits give at most 99999.
  // So "65536" fails by value and "000080" by length.
  if (url.has_port() && !url.port().empty() && (url.port().size() > 5 || std::stoul(std::string(url.port())) > 65535))
    return fail(std::string(kWorkerUrlInvalid));
  // After the authority comes nothing or a path: anything else is a host or port
  // that this parser lost into the path.
  if (std::string_view path = url.encoded_path(); !path.empty() && path.front() != '/')
    return fail(std::string(kWorkerUrlInvalid));
  worker_url.loopback = is_loopback_host(url);
  return worker_url;
}

std::string WorkerUrl::host() const { return std::string(url.host_address()); }

std::string WorkerUrl::port() const {
  if (url.has_port() && !url.port().empty()) return std::string(url.port());
  return secure ? "443" : "80";
}

std::string WorkerUrl::origin() const {
  std::string host_text;
  switch (url.host_type()) {
    case urls::host_type::ipv6:
      host_text = "[" + url.host_ipv6_address().to_string() + "]";
      break;
    case urls::host_type::ipv4:
      host_text = url.host_ipv4_address().to_string();
      break;
    default:
      host_text = lower_ascii(url.host_address());
      break;
  }
  const unsigned long port_number = std::stoul(port());
  const unsigned long scheme_port = secure ? 443 : 80;
  std::string text = (secure ? "https://" : "http://") + host_text;
  if (port_number != scheme_port) text += ":" + std::to_string(port_number);
  return text;
}

Result<void> require_secure_unless_loopback(const WorkerUrl& worker_url) {
  if (!worker_url.secure && !worker_url.loopback) return fail(std::string(kWorkerUrlPlainNotLoopback));
  return {};
}

}  // namespace tessarune
