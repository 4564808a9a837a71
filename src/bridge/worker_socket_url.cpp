#include "bridge/worker_socket_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

namespace tessarune {
namespace {

namespace urls = boost::urls;

constexpr std::string_view kInvalidUrl = "Worker URL is invalid";
constexpr std::string_view kWrongScheme = "Worker URL must use http or https";
constexpr std::string_view kPlainNotLoopback =
    "Worker URL must use https unless the host is localhost or a loopback address";

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed_without_trailing_slashes(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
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

Result<WorkerSocketEndpoint> worker_socket_endpoint(std::string_view worker_url) {
  std::string_view text = trimmed_without_trailing_slashes(worker_url);
  auto parsed = urls::parse_uri(urls::string_view(text.data(), text.size()));
  if (!parsed) return fail(std::string(kInvalidUrl));
  urls::url url(*parsed);

  std::string scheme = lower_ascii(url.scheme());
  bool secure = false;
  if (scheme == "https") {
    secure = true;
  } else if (scheme != "http") {
    return fail(std::string(kWrongScheme));
  }
  // Both schemes need a host; a written port must fit in 16 bits, an empty one means
  // the scheme's default.
  if (!url.has_authority() || url.encoded_host().empty()) return fail(std::string(kInvalidUrl));
  if (url.has_port() && url.port().empty()) url.remove_port();
  if (url.has_port() && (url.port().size() > 5 || std::stoul(std::string(url.port())) > 65535))
    return fail(std::string(kInvalidUrl));
  if (!secure && !is_loopback_host(url)) return fail(std::string(kPlainNotLoopback));

  url.set_scheme(secure ? "wss" : "ws");
  url.remove_userinfo();
  url.set_encoded_path(kWorkerSocketPath);
  url.remove_query();
  url.remove_fragment();

  WorkerSocketEndpoint endpoint;
  endpoint.url = std::string(url.buffer());
  endpoint.secure = secure;
  endpoint.host = url.host_address();
  endpoint.port = url.has_port() ? std::string(url.port()) : std::string(secure ? "443" : "80");
  endpoint.host_header = std::string(url.encoded_host_and_port());
  endpoint.target = std::string(kWorkerSocketPath);
  return endpoint;
}

Result<std::string> worker_socket_url(std::string_view worker_url) {
  WorkerSocketEndpoint endpoint = TRY(worker_socket_endpoint(worker_url));
  return endpoint.url;
}

}  // namespace tessarune
