#include <gtest/gtest.h>

#include "bridge/bridge_session.h"
#include "bridge/worker_socket_url.h"

namespace tessarune {
namespace {

TEST(WorkerSocketUrl, MapsTheWorkerUrlToTheSocketAddress) {
  struct Case {
    std::string_view worker_url;
    std::string_view expected;
  };
  const Case cases[] = {
      {"https://worker.example.com/some/path?q=1#frag", "wss://worker.example.com/api/device/ws"},
      {"https://worker.example.com:8443/x", "wss://worker.example.com:8443/api/device/ws"},
      {"  https://worker.example.com///  ", "wss://worker.example.com/api/device/ws"},
      {"\u00a0https://worker.example.com/\u3000", "wss://worker.example.com/api/device/ws"},
      {"HTTPS://worker.example.com", "wss://worker.example.com/api/device/ws"},
      {"http://127.0.0.1:8787//", "ws://127.0.0.1:8787/api/device/ws"},
      {"http://127.10.0.3:1", "ws://127.10.0.3:1/api/device/ws"},
      {"http://localhost:8787/?token=x", "ws://localhost:8787/api/device/ws"},
      {"http://LocalHost", "ws://LocalHost/api/device/ws"},
      {"http://[::1]:9000/", "ws://[::1]:9000/api/device/ws"},
      // User information is never sent.
      {"https://user:secret@worker.example.com/", "wss://worker.example.com/api/device/ws"},
      {"http://user@127.0.0.1:80", "ws://127.0.0.1:80/api/device/ws"},
  };
  for (const Case& c : cases) {
    Result<std::string> url = worker_socket_url(c.worker_url);
    ASSERT_TRUE(url) << c.worker_url << ": " << url.error();
    EXPECT_EQ(*url, c.expected) << c.worker_url;
  }
}

TEST(WorkerSocketUrl, RefusesBadUrlsAndPlainTextToOtherHosts) {
  struct Case {
    std::string_view worker_url;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "Worker URL is invalid"},
      {"   ", "Worker URL is invalid"},
      {"worker.example.com", "Worker URL is invalid"},
      {"https://", "Worker URL is invalid"},
      {"http://exa mple.com", "Worker URL is invalid"},
      {"https://worker.example.com:99999", "Worker URL is invalid"},
      // A host or port that would spill into the path: other clients read another one.
      {"http://127.0.0.1.evil.test:9", "Worker URL is invalid"},
      {"http://127.0.0.1:8787:9", "Worker URL is invalid"},
      {"http://[::1]x:9", "Worker URL is invalid"},
      {"http://localhost:8787x", "Worker URL is invalid"},
      {"https://worker.example.com:443.evil.test/p", "Worker URL is invalid"},
      {"ftp://worker.example.com", "Worker URL must use http or https"},
      {"ws://127.0.0.1:8787", "Worker URL must use http or https"},
      {"mailto:someone@example.com", "Worker URL must use http or https"},
      {"http://worker.example.com", "Worker URL must use https unless the host is localhost or a loopback address"},
      {"http://192.168.1.10:8787", "Worker URL must use https unless the host is localhost or a loopback address"},
      {"http://128.0.0.1", "Worker URL must use https unless the host is localhost or a loopback address"},
      {"http://localhost.example.com", "Worker URL must use https unless the host is localhost or a loopback address"},
      {"http://[::2]", "Worker URL must use https unless the host is localhost or a loopback address"},
  };
  for (const Case& c : cases) {
    Result<std::string> url = worker_socket_url(c.worker_url);
    ASSERT_FALSE(url) << c.worker_url << " gave " << *url;
    EXPECT_EQ(url.error(), c.error) << c.worker_url;
  }
}

TEST(WorkerSocketUrl, GivesWhatTheDialNeeds) {
  Result<WorkerSocketEndpoint> secure = worker_socket_endpoint("https://worker.example.com/a");
  ASSERT_TRUE(secure);
  EXPECT_TRUE(secure->secure);
  EXPECT_EQ(secure->host, "worker.example.com");
  EXPECT_EQ(secure->port, "443");
  EXPECT_EQ(secure->host_header, "worker.example.com");
  EXPECT_EQ(secure->target, "/api/device/ws");

  Result<WorkerSocketEndpoint> loopback = worker_socket_endpoint("http://[::1]:9000");
  ASSERT_TRUE(loopback);
  EXPECT_FALSE(loopback->secure);
  EXPECT_EQ(loopback->host, "::1");
  EXPECT_EQ(loopback->port, "9000");
  EXPECT_EQ(loopback->host_header, "[::1]:9000");

  Result<WorkerSocketEndpoint> plain_default = worker_socket_endpoint("http://localhost");
  ASSERT_TRUE(plain_default);
  EXPECT_EQ(plain_default->port, "80");
}

TEST(BridgeAuthorization, RefusesControlCharactersOnly) {
  EXPECT_EQ(bridge_authorization_value("abc.def"), "Bearer abc.def");
  EXPECT_EQ(bridge_authorization_value("tab\there"), "Bearer tab\there");
  EXPECT_EQ(bridge_authorization_value("t\xC3\xB6ken"), "Bearer t\xC3\xB6ken");
  for (std::string_view bad : {std::string_view("line\nfeed"), std::string_view("cr\r"), std::string_view("del\x7f"),
                               std::string_view("nul\0x", 5), std::string_view("\x1f")}) {
    Result<std::string> value = bridge_authorization_value(bad);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "Invalid bridge token header");
  }
}

}  // namespace
}  // namespace tessarune
