#pragma once
// build/tessarune-headless as a child process: request lines go to its standard
// input, its output lines (answers and page events) are collected in order.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/json/value.h"

namespace tessarune::testing {

using namespace std::chrono_literals;

struct HeadlessOptions {
  // Variables to set (a value) or remove (none) in the child's environment, which is
  // otherwise this process's.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> working_dir;
  // The program (an absolute path) and arguments the driver is started through, its
  // path last (empty: the driver is started directly). pid() is then the launcher's.
  std::vector<std::string> launcher;
  // The driver (none: headless_binary()), with the run's reaper beside it.
  std::optional<std::filesystem::path> program;
};

class HeadlessProcess {
 public:
  explicit HeadlessProcess(HeadlessOptions options);
  // Closes the input and waits for the end; kills a child that does not end.
  ~HeadlessProcess();
  HeadlessProcess(const HeadlessProcess&) = delete;
  HeadlessProcess& operator=(const HeadlessProcess&) = delete;

  // Sends {"id": <next number>, "command": ..., "args": ...} and waits for the
  // answer line with that id; answers the whole line (null when none came in time).
  JsonValue call(const std::string& command, const JsonValue& args = JsonValue::object(),
                 std::chrono::milliseconds timeout = 30s);
  // Sends the request without waiting; answers its id.
  std::uint64_t send(const std::string& command, const JsonValue& args = JsonValue::object());
  JsonValue wait_for_answer(std::uint64_t id, std::chrono::milliseconds timeout = 30s);
  void send_raw(const std::string& line);

  // Every output line so far, parsed (a line that is no JSON is kept as a string).
  std::vector<JsonValue> lines() const;
  // The same lines exactly as the child wrote them.
  std::vector<std::string> line_texts() const;
  // Waits until some line (from the index-th on) satisfies `match`; answers its index.
  std::optional<std::size_t> wait_for_line(const std::function<bool(const JsonValue&)>& match,
                                           std::chrono::milliseconds timeout = 30s, std::size_t first = 0) const;
  // Waits for an event line of that name whose payload satisfies `match`.
  std::optional<std::size_t> wait_for_event(const std::string& name,
                                            const std::function<bool(const JsonValue&)>& match =
                                                [](const JsonValue&) { return true; },
                                            std::chrono::milliseconds timeout = 30s, std::size_t first = 0) const;

  // Waits until the child's output has ended (it exited or was killed); false when
  // it is still going after `timeout`.
  bool wait_until_output_ends(std::chrono::milliseconds timeout) const;

  // The child's process id.
  pid_t pid() const { return pid_; }

  // Ends the child at once with SIGKILL, as a crash would, and waits for it to go.
  void kill();

  // Ends the input and waits for the exit; answers the exit status (-1 when the
  // child did not end in time or ended by a signal).
  int finish(std::chrono::milliseconds timeout = 60s);

 private:
  void read_output();

  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  std::uint64_t next_id_ = 1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<JsonValue> lines_;
  std::vector<std::string> texts_;
  bool output_ended_ = false;
  std::optional<int> exit_status_;
};

// The path of the built headless driver.
std::filesystem::path headless_binary();

}  // namespace tessarune::testing
