#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/test_worker.h"

namespace tessarune::testing {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;

http::response<http::string_body> post(std::uint16_t port, std::string target, std::string body) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{http::verb::post, target, 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = std::move(body);
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response;
}

TEST(TestWorkerRoutes, AnswersAddedRoutesAndRefusesOthers) {
  TestWorker worker;
  worker.add_http_route("POST", "/api/device/oauth/start", [](const HttpRequestInfo& request) {
    return HttpReply{200, "application/json", R"({"echo":)" + request.body + "}"};
  });
  http::response<http::string_body> answered = post(worker.port(), "/api/device/oauth/start?x=1", R"({"a":1})");
  EXPECT_EQ(answered.result_int(), 200u);
  EXPECT_EQ(answered.body(), R"({"echo":{"a":1}})");
  EXPECT_EQ(post(worker.port(), "/api/device/oauth/poll", "{}").result_int(), 404u);
  EXPECT_EQ(worker.connection_count(), 0u) << "plain requests are no WebSocket connections";
}

}  // namespace
}  // namespace tessarune::testing
