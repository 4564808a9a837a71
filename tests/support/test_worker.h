#pragma once
// A stand-in for the Worker on 127.0.0.1: accepts WebSocket connections (any path),
// records each opening request and every frame it receives, and sends what a test
// scripts. Plain HTTP requests are answered by routes that tests add. With a
// certificate it speaks TLS.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarune::testing {

using namespace std::chrono_literals;

struct WorkerFrame {
  enum class Kind { text, binary, close };
  Kind kind = Kind::text;
  std::string data;                  // the text or binary payload; the close reason
  bool close_payload_empty = false;  // a close frame without status code or reason
  std::chrono::steady_clock::time_point received_at;
};

struct WorkerCore;

// One accepted WebSocket connection.
class WorkerConnection {
 public:
  // The request target as sent (path and query) and the headers, names in lower case.
  std::string target() const;
  std::optional<std::string> header(std::string_view lower_case_name) const;
  std::vector<std::pair<std::string, std::string>> headers() const;

  std::vector<WorkerFrame> frames() const;
  // The frames from the index-th on.
  std::vector<WorkerFrame> frames_from(std::size_t first) const;
  // Waits until `count` frames have arrived; answers how many have.
  std::size_t wait_for_frame_count(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
  // Waits until `count` frames have arrived; answers the frames seen by then.
  std::vector<WorkerFrame> wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
  // Waits for a text frame whose text contains `needle`; answers it.
  std::optional<WorkerFrame> wait_for_text(std::string_view needle, std::chrono::milliseconds timeout = 10s) const;
  // Waits until the device's pings (which the Worker answers as it reads) number
  // `count`; answers whether they do.
  bool wait_for_pings(std::size_t count, std::chrono::milliseconds timeout = 10s) const;
  // Waits until the connection has ended (closed by either side or dropped).
  bool wait_until_ended(std::chrono::milliseconds timeout = 10s) const;
  bool ended() const;

  // Sent in order, one frame each.
  void send_text(std::string text);
  void send_binary(std::string data);
  void send_ping();
  void send_close();
  // Closes the TCP connection without a closing handshake.
  void drop();
  // Stops reading from the connection (a stalled Worker: frames, pings included, are
  // left unread and the device's writes back up), and starts again. A read already
  // under way ends with the next frame that comes.
  void pause_reading();
  void resume_reading();

  // Used by the worker's thread.
  struct Recorded;
  struct Action {
    enum class Kind { text, binary, ping, close, drop, pause_reading, resume_reading } kind;
    std::string data;
  };
  WorkerConnection(std::weak_ptr<WorkerCore> core, std::shared_ptr<Recorded> recorded);
  void set_action_sink(std::function<void(Action)> sink);

 private:
  void post(Action action);
  std::weak_ptr<WorkerCore> core_;
  std::shared_ptr<Recorded> recorded_;
  std::function<void(Action)> sink_;  // set once before the connection is handed out
};

struct HttpRequestInfo {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};
struct HttpReply {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
};

class TestWorker {
 public:
  struct Options {
    std::string tls_certificate_pem;  // TLS when both are set
    std::string tls_private_key_pem;
    // A small receive buffer for every connection (0: the system's), so that a
    // Worker that stops reading backs the device's writes up soon.
    int receive_buffer_bytes = 0;
  };
  TestWorker();
  explicit TestWorker(Options options);
  ~TestWorker();
  TestWorker(const TestWorker&) = delete;
  TestWorker& operator=(const TestWorker&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string url() const;

  // Plain HTTP requests to `path` (the target without query) with `method` get the
  // handler's reply; others get 404.
  using HttpHandler = std::function<HttpReply(const HttpRequestInfo&)>;
  void add_http_route(std::string method, std::string path, HttpHandler handler);

  // Runs on the worker's thread for every new WebSocket connection, before any frame
  // is read (for example to close at once).
  void set_connection_script(std::function<void(WorkerConnection&)> script);

  // The index-th accepted WebSocket connection (0 first), waiting for it to come.
  std::shared_ptr<WorkerConnection> wait_for_connection(std::size_t index = 0,
                                                        std::chrono::milliseconds timeout = 10s) const;
  std::size_t connection_count() const;
  std::size_t open_connection_count() const;

 private:
  std::shared_ptr<WorkerCore> core_;
};

}  // namespace tessarune::testing
