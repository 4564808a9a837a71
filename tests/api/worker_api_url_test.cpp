#include <gtest/gtest.h>

#include "api/http_status_text.h"
#include "api/worker_api_url.h"

namespace tessarune {
namespace {

TEST(WorkerApiUrl, AppendsThePathToTheUrlAsTyped) {
  struct Case {
    std::string_view worker_url;
    std::string_view expected;
  };
  const Case cases[] = {
      {"https://worker.example.com", "https://worker.example.com/api/device/oauth/start"},
      {"  https://worker.example.com/ \t", "https://worker.example.com/api/device/oauth/start"},
      {"\xE3\x80\x80https://worker.example.com//\xC2\xA0", "https://worker.example.com/api/device/oauth/start"},
      {"https://worker.example.com/prefix/", "https://worker.example.com/prefix/api/device/oauth/start"},
      {"HTTPS://Worker.Example.COM:8443", "HTTPS://Worker.Example.COM:8443/api/device/oauth/start"},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/api/device/oauth/start"},
      {"http://LOCALHOST", "http://LOCALHOST/api/device/oauth/start"},
      {"http://[::1]:9/", "http://[::1]:9/api/device/oauth/start"},
      // User information would be sent as a login: it is removed.
      {"https://user:secret@worker.example.com/p", "https://worker.example.com/p/api/device/oauth/start"},
      {"http://me@127.0.0.1:1", "http://127.0.0.1:1/api/device/oauth/start"},
  };
  for (const Case& c : cases) {
    Result<std::string> url = build_worker_api_url(c.worker_url, "/api/device/oauth/start");
    ASSERT_TRUE(url) << c.worker_url << ": " << url.error();
    EXPECT_EQ(*url, c.expected) << c.worker_url;
  }
}

TEST(WorkerApiUrl, RefusesUrlsThatCannotServe) {
  struct Case {
    std::string_view worker_url;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "Worker URL is invalid"},
      {"///", "Worker URL is invalid"},
      {"worker.example.com", "Worker URL is invalid"},
      {"https://", "Worker URL is invalid"},
      {"https://worker.example.com:70000", "Worker URL is invalid"},
      // A host or port that would spill into the path: other clients read another one.
      {"http://127.0.0.1.evil.test:9", "Worker URL is invalid"},
      {"http://127.0.0.1:8787:9", "Worker URL is invalid"},
      {"http://[::1]x:9", "Worker URL is invalid"},
      {"http://localhost:8787x", "Worker URL is invalid"},
      {"https://worker.example.com:443.evil.test/p", "Worker URL is invalid"},
      {"ftp://worker.example.com", "Worker URL must use http or https"},
      {"file:///etc/passwd", "Worker URL must use http or https"},
      {"http://worker.example.com", "Worker URL must use https unless the host is localhost or a loopback address"},
      {"http://10.0.0.1", "Worker URL must use https unless the host is localhost or a loopback address"},
  };
  for (const Case& c : cases) {
    Result<std::string> url = build_worker_api_url(c.worker_url, "/api/device/oauth/poll");
    ASSERT_FALSE(url) << c.worker_url << " gave " << *url;
    EXPECT_EQ(url.error(), c.error) << c.worker_url;
  }
}

TEST(HttpStatusText, WritesTheCodeAndItsStandardPhrase) {
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(200), "200 OK");
  EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http_status_text(511), "511 Network Authentication Required");
  EXPECT_EQ(http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http_status_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace tessarune
