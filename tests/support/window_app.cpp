/*
 * Starts an Xvfb server and the built application on it, then reads the application's standard
 * output line by line. VirtualDisplay::start has to come first, since WindowAppRun::start puts the
 * display's name in the child's environment. The readers share one stream and pass each line to
 * note, which keeps command and navigation lines by their prefix. Reports met while waiting for
 * navigations are queued, and next_report empties that queue before it reads on.
 */
#include "support/window_app.h"

#include <cstdlib>

#include "records/json/record_reader.h"
#include "support/temp_dir.h"

namespace tessarune::testing {
namespace {

constexpr std::string_view kReportPrefix = "tessarune-test-report ";
constexpr std::string_view kCommandPrefix = "tessarune-test-command ";
constexpr std::string_view kNavigationPrefix = "tessarune-test-navigation ";

// Makes one shell word of the text. A single quote cannot stand inside single quotes, so it closes
// the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

namespace {

std::filesystem::path built(std::string_view name) {
  std::filesystem::path binary = std::filesystem::path(TESSARUNE_BINARY_DIR) / name;
  return std::filesystem::exists(binary) ? binary : std::filesystem::path();
}

}  // namespace

std::filesystem::path window_app_binary() { return built("tessarune-window-test"); }

std::filesystem::path product_app_binary() { return built("tessarune"); }

// Xvfb picks a free display number and writes it to descriptor 1, its standard output, once it is
// ready, so reading that line also waits for the server. A line of 99 becomes the name :99.
Result<VirtualDisplay> VirtualDisplay::start(const std::filesystem::path& log_path) {
  ChildProcess server = TRY(ChildProcess::start(
      {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
      environment_with({}), log_path.string()));
  auto number = server.read_line(std::chrono::seconds(30));
  if (!number || number->empty()) return fail("Xvfb did not report its display: " + test::read_text(log_path));
  return VirtualDisplay(std::move(server), ":" + *number);
}

// DISPLAY is exported in a statement of its own so that every part of a compound command sees it.
// A shell that does not exit normally gives -1.
int VirtualDisplay::run(const std::string& command) const {
  std::string line = "export DISPLAY=" + name_ + "; " + command;
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Result<void> VirtualDisplay::screenshot(const std::filesystem::path& png) const {
  if (run("import -window root " + shell_quote(png.string())) != 0) return fail("import failed");
  return {};
}

Result<WindowAppRun> WindowAppRun::start(const VirtualDisplay& display, const std::filesystem::path& home,
                                         const std::string& script, const std::vector<std::string>& extra_env) {
  std::filesystem::path binary = window_app_binary();
  if (binary.empty()) return fail("the application is not built");
  for (const char* folder : {"data", "config", "cache", "runtime"}) std::filesystem::create_directories(home / folder);
  // The XDG base directory rules ask for a runtime folder that its owner alone can access.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  std::filesystem::path script_path = home / "test-script.js";
  test::write_text(script_path, script);
  std::filesystem::path stderr_path = home / "stderr.txt";
  std::vector<std::string> env = {
      "DISPLAY=" + display.name(),
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      "TESSARUNE_TEST_SCRIPT=" + script_path.string(),
  };
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // A D-Bus session of its own, ended with the application.
  ChildProcess process = TRY(ChildProcess::start(
      {"dbus-run-session", "--", binary.string()},
      environment_with(env, {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "TESSARUNE_TEST_SCRIPT"}),
      stderr_path.string()));
  return WindowAppRun(std::move(process), stderr_path);
}

Result<JsonValue> WindowAppRun::next_report(std::chrono::milliseconds timeout) {
  if (!unread_reports_.empty()) {
    std::string line = std::move(unread_reports_.front());
    unread_reports_.pop_front();
    return parse_json_text(line.substr(kReportPrefix.size()));
  }
  // One deadline covers the whole call, so other output cannot stretch the wait; a deadline
  // already passed becomes a wait of zero.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = process_.read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return fail("no report came; standard error:\n" + standard_error());
    note(*line);
    if (line->starts_with(kReportPrefix)) return parse_json_text(line->substr(kReportPrefix.size()));
  }
}

// The count is a total since the start of the run: with 2 navigations already kept, a count of 3
// waits for one more and a count of 2 returns without reading.
Result<void> WindowAppRun::wait_for_navigations(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (navigations_.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = process_.read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line) return fail("only " + std::to_string(navigations_.size()) + " navigations came");
    note(*line);
    // The line is moved away here, so note has to come first. It keeps its prefix, which
    // next_report cuts off when it takes the line from the queue.
    if (line->starts_with(kReportPrefix)) unread_reports_.push_back(std::move(*line));
  }
  return {};
}

void WindowAppRun::note(const std::string& line) {
  if (line.starts_with(kCommandPrefix)) commands_.push_back(line.substr(kCommandPrefix.size()));
  if (line.starts_with(kNavigationPrefix)) navigations_.push_back(line.substr(kNavigationPrefix.size()));
}

// Reports without the key are dropped on the way, so a later call cannot find them; one that
// cannot be parsed ends the search with its error.
Result<JsonValue> WindowAppRun::report_with(const std::string& key, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    JsonValue report = TRY(next_report(std::max(left, std::chrono::milliseconds(0))));
    if (report.is_object() && report.contains(key)) return report;
  }
}

// Reports read here are not kept, so fetch them before. The timeout holds for each line and again
// for the exit, so the call may last longer than one timeout.
std::optional<int> WindowAppRun::wait(std::chrono::milliseconds timeout) {
  // Drain the output so that late command lines are kept.
  while (auto line = process_.read_line(timeout)) note(*line);
  return process_.wait(timeout);
}

std::string WindowAppRun::standard_error() const { return test::read_text(stderr_path_); }

}  // namespace tessarune::testing
