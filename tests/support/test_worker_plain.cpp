// The test Worker's serving over plain TCP.
#include "support/test_worker_serving.h"

namespace tessarune::testing::worker {

net::awaitable<void> serve_plain(WorkerCore* core, net::ip::tcp::socket socket) {
  co_await serve_stream(core, beast::tcp_stream(std::move(socket)));
}

}  // namespace tessarune::testing::worker
