#pragma once
// The checks that every use of the Worker URL shares (the settings, sign-in and the
// WebSocket address): an absolute http or https URL with a host.

#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "records/result.h"

namespace tessarune {

inline constexpr std::string_view kWorkerUrlInvalid = "Worker URL is invalid";
inline constexpr std::string_view kWorkerUrlWrongScheme = "Worker URL must use http or https";
inline constexpr std::string_view kWorkerUrlPlainNotLoopback =
    "Worker URL must use https unless the host is localhost or a loopback address";

struct WorkerUrl {
  boost::urls::url url;  // as written: nothing normalised
  bool secure = false;   // https
  bool loopback = false;  // the host is localhost, in 127.0.0.0/8 or ::1

  // Where every use of the URL connects, as this parse reads it: the host ("::1"
  // without brackets) and the port (explicit, or 443 / 80 by the scheme).
  std::string host() const;
  std::string port() const;
  // The Worker this URL names, the same text for every way of writing it: the scheme
  // and a host name in lower case, an IPv6 address in its short form in brackets,
  // and the port as a number, left out when it is the scheme's own
  // ("https://worker.example", "http://127.0.0.1:8787"). The path, query and user
  // information play no part.
  std::string origin() const;
};

// The Worker URL without the Unicode white space around it and without every "/"
// at its end, one after another.
std::string_view trim_worker_url(std::string_view worker_url);

// `text` already trimmed by the caller. It must parse as an absolute URL ("Worker URL
// is invalid"), its scheme must be http or https in any letter case ("Worker URL must
// use http or https"), and it must name a host with a port, when one is written, that
// fits in 16 bits, followed by nothing or a path that begins with "/" ("Worker URL is
// invalid"): a text such as "http://127.0.0.1.evil.test:9" or "http://127.0.0.1:80:9",
// which this parser would read as the host 127.0.0.1 with the rest as a path while
// an HTTP client reads another host or port, names no one Worker.
Result<WorkerUrl> parse_worker_url(std::string_view text);

// Secrets must not travel in the clear: plain http is accepted only for a loopback
// host (localhost, 127.0.0.0/8, ::1); otherwise the plain-not-loopback text.
Result<void> require_secure_unless_loopback(const WorkerUrl& worker_url);

}  // namespace tessarune
