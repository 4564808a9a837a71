#pragma once
// The Worker's two sign-in endpoints on a test Worker: each answers with the reply a
// test sets and records every request it receives.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_worker.h"

namespace tessarune::testing {

class SignInEndpoints {
 public:
  // Serves "<prefix>/api/device/oauth/start" and "<prefix>/api/device/oauth/poll" (POST).
  explicit SignInEndpoints(TestWorker& worker, const std::string& prefix = "");

  void set_start_reply(HttpReply reply);
  void set_poll_reply(HttpReply reply);
  std::vector<HttpRequestInfo> start_requests() const;
  std::vector<HttpRequestInfo> poll_requests() const;

 private:
  struct Endpoint {
    mutable std::mutex mutex;
    HttpReply reply{404, "text/plain", "no reply set"};
    std::vector<HttpRequestInfo> requests;
  };
  static void serve(TestWorker& worker, const std::string& path, const std::shared_ptr<Endpoint>& endpoint);

  std::shared_ptr<Endpoint> start_ = std::make_shared<Endpoint>();
  std::shared_ptr<Endpoint> poll_ = std::make_shared<Endpoint>();
};

// A socket on 127.0.0.1 that takes connections (the system completes them) but never
// reads or answers: a Worker that hangs.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string url() const;

 private:
  int fd_ = -1;
  unsigned port_ = 0;
};

}  // namespace tessarune::testing
