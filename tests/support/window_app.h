#pragma once
// Runs the real desktop application in a virtual X display for tests: a private
// Xvfb server, a private D-Bus session and a private home folder, with the test
// script hook (TESSARUNE_TEST_SCRIPT) of the tests' build to drive the page.

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/json/value.h"
#include "records/result.h"
#include "support/child_process.h"

namespace tessarune::testing {

// The tests' build of the application (with the test script hook), or an empty
// path when this build has no window.
std::filesystem::path window_app_binary();
// The application as shipped, or an empty path when this build has no window.
std::filesystem::path product_app_binary();

// An Xvfb server on a display number it chose itself.
class VirtualDisplay {
 public:
  static Result<VirtualDisplay> start(const std::filesystem::path& log_path);
  const std::string& name() const { return name_; }  // ":N"

  // Runs a shell command with DISPLAY set to this display; its exit status.
  int run(const std::string& command) const;
  // A PNG of the whole screen.
  Result<void> screenshot(const std::filesystem::path& png) const;

 private:
  VirtualDisplay(ChildProcess server, std::string name) : server_(std::move(server)), name_(std::move(name)) {}
  ChildProcess server_;
  std::string name_;
};

// One run of the application with a test script.
class WindowAppRun {
 public:
  // `home` holds the run's home, data, config, cache and runtime folders; runs that
  // share it share the page's stored data.
  static Result<WindowAppRun> start(const VirtualDisplay& display, const std::filesystem::path& home,
                                    const std::string& script, const std::vector<std::string>& extra_env = {});

  // The next report of the script, parsed; an error naming what came instead when
  // the output ends or nothing comes within `timeout`. Command lines seen on the
  // way are collected in commands().
  Result<JsonValue> next_report(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Reads reports until one holds `key`.
  Result<JsonValue> report_with(const std::string& key, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  const std::vector<std::string>& commands() const { return commands_; }
  // Reads the output until `count` of the navigations the window judged have been
  // seen; each "<verdict> <address>" (see window/test_hook.h).
  Result<void> wait_for_navigations(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  const std::vector<std::string>& navigations() const { return navigations_; }

  // Exit status, none when still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  pid_t pid() const { return process_.pid(); }
  std::string standard_error() const;

 private:
  WindowAppRun(ChildProcess process, std::filesystem::path stderr_path)
      : process_(std::move(process)), stderr_path_(std::move(stderr_path)) {}
  ChildProcess process_;
  std::filesystem::path stderr_path_;
  // Keeps the command and navigation lines among the output.
  void note(const std::string& line);

  std::vector<std::string> commands_;
  std::vector<std::string> navigations_;
  std::deque<std::string> unread_reports_;  // read while waiting for navigations
};

}  // namespace tessarune::testing
