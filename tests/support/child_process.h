#pragma once
// A child process for tests: started in a process group of its own with a chosen
// environment, its standard output read line by line, its standard error kept in a
// file. When the object goes, the process and whatever it started in its group are
// given a moment to end, then killed, and reaped (the test process becomes the
// subreaper of its descendants, so none is left behind).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune::testing {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] looked up on PATH) with exactly `environment`
  // ("NAME=value" entries). Standard error goes to `stderr_path`.
  static Result<ChildProcess> start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                    const std::string& stderr_path);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The next line of standard output (without its line break), or none when the
  // output ended or nothing came within `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

  // The exit status once the process has ended, or none when it is still running
  // after `timeout`. A process ended by a signal gives 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds timeout);

  // Kills the whole process group.
  void kill_group();
  // Waits up to `timeout` for every process of the group to end, then kills and
  // reaps those left.
  void end_group(std::chrono::milliseconds timeout);

 private:
  ChildProcess(pid_t pid, int stdout_fd) : pid_(pid), stdout_fd_(stdout_fd) {}

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffered_;
  bool output_ended_ = false;
  std::optional<int> status_;
};

// A copy of this process's environment with `overrides` ("NAME=value") replacing
// or adding entries and the names in `removed` left out.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides,
                                          const std::vector<std::string>& removed = {});

}  // namespace tessarune::testing
