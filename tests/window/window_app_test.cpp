// The real application in a virtual X display, driven through its test script hook:
// the page loads, commands and events cross between page and core, the window
// refuses foreign content and navigation, only the main frame reaches the core,
// local storage survives a restart, a second start brings the running window forward,
// a data folder that cannot be claimed still opens the window, and the exit statuses.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <regex>
#include <thread>

#include "support/temp_dir.h"
#include "support/window_app.h"

namespace tessarune::testing {
namespace {

using namespace std::chrono_literals;

// Helpers every test script starts with.
constexpr std::string_view kPrelude = R"JS(
const post = (message) => window.webkit.messageHandlers.tessaruneTest.postMessage(JSON.stringify(message));
const report = (value) => post({ report: value });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test, what) => {
  for (let i = 0; i < 1200; i++) { if (test()) return; await sleep(50); }
  report({ gave_up: what });
  throw new Error("gave up waiting for " + what);
};
const pageShown = () => until(() => document.body && document.body.innerText.includes("Disconnected"), "the page");
const nextClick = () => new Promise((resolve) => window.addEventListener("pointerdown", resolve, { once: true }));
)JS";

std::string script(std::string_view body) { return std::string(kPrelude) + "(async () => {\n" + std::string(body) + "\n})();\n"; }

// The test hook lets whoever sets one environment variable run script in the page
// with the shell's powers: the application as shipped has none of it.
TEST(WindowProduct, HasNoTestHook) {
  std::filesystem::path product = product_app_binary();
  if (product.empty()) GTEST_SKIP() << "this build has no window application";
  std::ifstream in(product, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  for (const char* trace : {"TESSARUNE_TEST_SCRIPT", "tessaruneTest", "tessarune-test-command"})
    EXPECT_EQ(bytes.find(trace), std::string::npos) << trace;
  std::filesystem::path tests_build = window_app_binary();
  ASSERT_FALSE(tests_build.empty()) << "the tests' build is made beside it";
}

class WindowAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (window_app_binary().empty()) GTEST_SKIP() << "this build has no window application";
    auto started = VirtualDisplay::start(dir_ / "xvfb.log");
    ASSERT_TRUE(started) << started.error();
    display_.emplace(std::move(*started));
  }

  Result<WindowAppRun> start_app(std::string_view body, const std::vector<std::string>& extra_env = {}) {
    return WindowAppRun::start(*display_, home(), script(body), extra_env);
  }
  std::filesystem::path home() const { return dir_.path() / "home"; }
  // A click (real input) on the screen, which is where the window sits.
  void click(int x, int y, const std::string& modifier = "") {
    std::string keys = modifier.empty() ? "" : " keydown " + modifier;
    std::string release = modifier.empty() ? "" : " keyup " + modifier;
    ASSERT_EQ(display_->run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + keys + " click 1" +
                            release),
              0);
  }

  test::ScratchDir dir_;
  std::optional<VirtualDisplay> display_;
};

#define REPORT(run, key)                        \
  ({                                            \
    auto report_ = (run).report_with(key);      \
    EXPECT_TRUE(report_) << report_.error();    \
    report_ ? (*report_)[key] : JsonValue();    \
  })

TEST_F(WindowAppTest, PageLoadsCommandsAndEventsCrossAndClosingTheWindowEndsWithStatusZero) {
  auto run = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  report({ page: { title: document.title, href: location.href, width: innerWidth, height: innerHeight } });
  report({ state: await window.tessarune.invoke("get_state", {}) });
  const rejection = (promise) => promise.then(() => "resolved", (error) => ({ type: typeof error, text: error }));
  report({ unknown: await rejection(window.tessarune.invoke("Get_State", {})) });
  report({ bad_args: await rejection(window.tessarune.invoke("get_state", [1])) });
  report({ unwritable_args: await rejection(window.tessarune.invoke("get_state", { count: 1n })) });
  const seen = [];
  const stop = window.tessarune.listen("bridge-activity", (payload) => seen.push(payload));
  post({ emit: { event: "bridge-activity", payload: { id: "a1", at: Date.now(), kind: "info", message: "First event from the core" } } });
  await until(() => seen.length === 1 && document.body.innerText.includes("First event from the core"), "the first event");
  stop();
  post({ emit: { event: "bridge-activity", payload: { id: "a2", at: Date.now(), kind: "info", message: "Second event from the core" } } });
  await until(() => document.body.innerText.includes("Second event from the core"), "the second event");
  report({ events: seen });
  report({ ready_for_screenshot: true });
  await nextClick();
  post({ close: true });
)JS");
  ASSERT_TRUE(run) << run.error();

  JsonValue page = REPORT(*run, "page");
  EXPECT_EQ(page["title"], "Tessarune");
  EXPECT_EQ(page["href"], "tessarune://app/index.html");
  EXPECT_EQ(page["width"], 460);
  EXPECT_EQ(page["height"], 720);

  JsonValue state = REPORT(*run, "state");
  EXPECT_EQ(state["connection_state"], "disconnected");
  EXPECT_EQ(state["authenticated"], false);
  EXPECT_TRUE(state["config"]["device_id"].is_string());

  JsonValue unknown = REPORT(*run, "unknown");
  EXPECT_EQ(unknown["type"], "string");
  EXPECT_EQ(unknown["text"], "command Get_State not found");
  EXPECT_EQ(REPORT(*run, "bad_args")["text"], "invalid args for command get_state: expected a JSON object");
  EXPECT_EQ(REPORT(*run, "unwritable_args")["type"], "string");

  // The listener saw the first event only: it stopped before the second.
  JsonValue events = REPORT(*run, "events");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["message"], "First event from the core");

  REPORT(*run, "ready_for_screenshot");
  // A blank screen has one or two colours; the rendered page has many. On a first
  // start the renderer may still be building its shader cache: look again until the
  // page shows.
  std::filesystem::path shot = std::filesystem::path(TESSARUNE_BINARY_DIR) / "window-test-screenshot.png";
  std::filesystem::path colours_file = dir_.path() / "colours.txt";
  int colours = 0;
  for (int attempt = 0; attempt < 120 && colours <= 100; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(display_->screenshot(shot));
    ASSERT_EQ(display_->run("identify -format %k '" + shot.string() + "' > '" + colours_file.string() + "'"), 0);
    colours = std::stoi(test::read_text(colours_file));
  }
  EXPECT_GT(colours, 100) << "the screen stayed blank: " << shot;

  click(230, 15);
  EXPECT_EQ(run->wait(), 0) << run->standard_error();
  // The unknown name reached the handler once; nothing else called it.
  EXPECT_EQ(std::count(run->commands().begin(), run->commands().end(), "Get_State"), 1);
}

// A TCP listener on 127.0.0.1 that notes whether any request reached it. (WebKit may
// open a bare speculative connection to the host of a clicked link, which then
// goes to the default handler; such a connection carries no request.)
class RequestWitness {
 public:
  RequestWitness() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RequestWitness() { close(fd_); }
  int port() const { return port_; }
  // The bytes sent over every connection made so far.
  std::string received() const {
    std::string bytes;
    for (int client; (client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; close(client)) {
      timeval wait{1, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char chunk[1024];
      for (ssize_t count; (count = recv(client, chunk, sizeof chunk, 0)) > 0;) bytes.append(chunk, count);
    }
    return bytes;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  return std::regex_replace(text, std::regex(from), to);
}

TEST_F(WindowAppTest, ForeignContentAndNavigationAreRefusedAndClickedLinksGoToTheDefaultHandler) {
  RequestWitness server;
  std::filesystem::path opened = dir_.path() / "opened.txt";
  // The default handler of web and mail addresses notes each address it is given.
  test::write_text(dir_ / "home/config/mimeapps.list",
                   "[Default Applications]\n"
                   "x-scheme-handler/http=tessarune-test-opener.desktop\n"
                   "x-scheme-handler/https=tessarune-test-opener.desktop\n"
                   "x-scheme-handler/mailto=tessarune-test-opener.desktop\n");
  test::write_text(dir_ / "home/data/applications/tessarune-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
                   "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n"
                   "Exec=/bin/sh -c 'printf \"%%s %%s\\\\n\" \"$1\" \"${FONTCONFIG_FILE-unset}\" >> " +
                       opened.string() + "' opener %u\n");

  std::string body = replace_all(R"JS(
  if (window.top !== window) return;
  await pageShown();
  window.addEventListener("pagehide", () => report({ left_the_page: true }));
  const remote = "http://127.0.0.1:PORT";
  const violations = [];
  document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));
  const inline = document.createElement("script");
  inline.textContent = "window.inlineRan = true;";
  document.head.appendChild(inline);
  const script = document.createElement("script");
  script.src = remote + "/remote.js";
  document.head.appendChild(script);
  const image = document.createElement("img");
  image.src = remote + "/image.png";
  document.body.appendChild(image);
  const frame = document.createElement("iframe");
  frame.src = remote + "/frame";
  document.body.appendChild(frame);
  const fetched = await fetch(remote + "/fetch").then(() => "loaded", () => "refused");
  await until(() => violations.length >= 5, "the refusals");
  report({ csp: { violations: [...new Set(violations)].sort(), inline_ran: window.inlineRan === true, fetched } });

  await window.tessarune.openUrl("https://example.invalid/verify");
  const file = await window.tessarune.openUrl("file:///etc/passwd").then(() => "opened", (error) => error);
  report({ open_url: { file } });

  window.open(remote + "/popup");
  location.href = remote + "/away";
  const link = (href, target, top) => {
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    a.textContent = href;
    a.style.cssText = `position:fixed;left:0;top:${top}px;width:400px;height:40px;z-index:99999;display:block;background:#fff`;
    document.body.appendChild(a);
  };
  link(remote + "/new-window", "_blank", 0);
  link("mailto:someone@example.invalid", "_blank", 50);
  link(remote + "/control-click", null, 100);
  link(remote + "/plain-click", null, 150);
  report({ links_ready: true });
  for (let i = 0; i < 5; i++) await nextClick();
  // The test clicks once more when it has seen the window judge every navigation.
  await nextClick();
  report({ still_here: location.href });
  post({ close: true });
)JS",
                                 "PORT", std::to_string(server.port()));
  auto run = start_app(body);
  ASSERT_TRUE(run) << run.error();

  JsonValue csp = REPORT(*run, "csp");
  EXPECT_EQ(csp["violations"], JsonValue({"connect-src", "frame-src", "img-src", "script-src-elem"}));
  EXPECT_EQ(csp["inline_ran"], false);
  EXPECT_EQ(csp["fetched"], "refused");
  EXPECT_EQ(REPORT(*run, "open_url")["file"], "Only web, mail and telephone addresses can be opened: file:///etc/passwd");

  REPORT(*run, "links_ready");
  click(20, 20);
  click(20, 70);
  click(20, 120, "ctrl");
  click(20, 170);
  click(230, 400);
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  // Every navigation away from the page is judged (the script's window.open is refused
  // by the engine before it becomes one): the script's refused, the clicked links
  // handed on. None is loaded in the window.
  const std::vector<std::string> judged = {
      "refuse " + base + "/away",
      "open_externally " + base + "/new-window",
      "open_externally mailto:someone@example.invalid",
      "open_externally " + base + "/control-click",
      "open_externally " + base + "/plain-click",
  };
  for (const std::string& navigation : judged) {
    while (std::ranges::find(run->navigations(), navigation) == run->navigations().end()) {
      auto more = run->wait_for_navigations(run->navigations().size() + 1);
      ASSERT_TRUE(more) << navigation << " never came; " << more.error() << ":\n"
                        << ::testing::PrintToString(run->navigations());
    }
  }
  for (const std::string& navigation : run->navigations())
    EXPECT_FALSE(navigation.starts_with("load ") && !navigation.starts_with("load tessarune://")) << navigation;
  click(230, 400);
  EXPECT_EQ(REPORT(*run, "still_here"), "tessarune://app/index.html");
  EXPECT_EQ(run->wait(), 0) << run->standard_error();

  std::vector<std::string> expected = {"https://example.invalid/verify", base + "/new-window",
                                       "mailto:someone@example.invalid", base + "/control-click",
                                       base + "/plain-click"};
  // The handler runs apart from the application: give it time to note the last one.
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.clear();
    std::istringstream text(std::filesystem::exists(opened) ? test::read_text(opened) : "");
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    if (lines.size() >= expected.size()) break;
    std::this_thread::sleep_for(50ms);
  }
  // Each handler got this environment's font configuration, not the web view's.
  const char* fonts = std::getenv("FONTCONFIG_FILE");
  for (std::string& address : expected) address += std::string(" ") + (fonts != nullptr ? fonts : "unset");
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(server.received(), "") << "a request left the window";
}

TEST_F(WindowAppTest, OnlyTheMainFrameReachesTheCore) {
  auto run = start_app(R"JS(
  if (window.top !== window) {
    const forged = new MessageChannel();
    window.top.postMessage("tessarune-shell-port", "*", [forged.port2]);
    forged.port1.postMessage(JSON.stringify({ id: 1, kind: "invoke", command: "sent_from_frame", args: {} }));
    const channel = window.webkit.messageHandlers.tessarune;
    let through_top = "not tried";
    if (window.name === "foreign") {
      try { window.top.tessarune.invoke("sent_through_top", {}); through_top = "reached"; } catch { through_top = "blocked"; }
    }
    report({ frame: { name: window.name, bindings: typeof window.tessarune, channel: typeof channel, through_top } });
    window.top.postMessage("frame-done", "*");
    return;
  }
  await pageShown();
  let done = 0;
  window.addEventListener("message", (event) => { if (event.data === "frame-done") done++; });
  for (const [name, sandbox] of [["own", null], ["foreign", "allow-scripts"]]) {
    const frame = document.createElement("iframe");
    frame.name = name;
    if (sandbox) frame.sandbox = sandbox;
    frame.src = "/index.html?" + name;
    document.body.appendChild(frame);
  }
  // Each frame's messages to this window come in the order it sent them: once both
  // frames' last ones are in, every port they offered has been refused. (The test
  // reads every command the core was sent, up to the window's end.)
  await until(() => done === 2, "both frames");
  const state = await window.tessarune.invoke("get_state", {});
  report({ main_frame_still_answered: state.connection_state });
  post({ close: true });
)JS");
  ASSERT_TRUE(run) << run.error();

  std::map<std::string, JsonValue> frames;
  for (int i = 0; i < 2; ++i) {
    JsonValue frame = REPORT(*run, "frame");
    frames[frame.value("name", "")] = frame;
  }
  for (const char* name : {"own", "foreign"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(frames[name]["bindings"], "undefined");
    EXPECT_EQ(frames[name]["channel"], "undefined");
  }
  // A frame of another origin cannot even touch the main frame's bindings.
  EXPECT_EQ(frames["foreign"]["through_top"], "blocked");
  EXPECT_EQ(REPORT(*run, "main_frame_still_answered"), "disconnected");
  EXPECT_EQ(run->wait(), 0) << run->standard_error();
  for (const std::string& command : run->commands()) {
    EXPECT_NE(command, "sent_from_frame");
    EXPECT_NE(command, "sent_through_top");
  }
}

TEST_F(WindowAppTest, LocalStorageKeepsTheChosenThemeAcrossRestarts) {
  constexpr std::string_view kToggleTheme = R"JS(
  if (window.top !== window) return;
  await pageShown();
  const before = document.documentElement.dataset.theme;
  document.querySelector('[aria-label^="Switch to"]').click();
  await until(() => document.documentElement.dataset.theme !== before, "the new theme");
  report({ theme: { before, after: document.documentElement.dataset.theme } });
  post({ close: true });
)JS";
  constexpr std::string_view kReadTheme = R"JS(
  if (window.top !== window) return;
  await pageShown();
  report({ theme: { shown: document.documentElement.dataset.theme, stored: localStorage.getItem("tessarune_theme") } });
  post({ close: true });
)JS";
  auto first = start_app(kToggleTheme);
  ASSERT_TRUE(first) << first.error();
  JsonValue toggled = REPORT(*first, "theme");
  EXPECT_NE(toggled["before"], toggled["after"]);
  EXPECT_EQ(first->wait(), 0) << first->standard_error();

  auto second = start_app(kReadTheme);
  ASSERT_TRUE(second) << second.error();
  JsonValue kept = REPORT(*second, "theme");
  EXPECT_EQ(kept["shown"], toggled["after"]);
  EXPECT_EQ(kept["stored"], toggled["after"]);
  EXPECT_EQ(second->wait(), 0) << second->standard_error();
  EXPECT_TRUE(std::filesystem::exists(home() / "data/tessarune/webview"));
}

// One window per data folder: a second start brings the running window to the front
// (it gets the focus, which the page sees) and ends with status 0.
TEST_F(WindowAppTest, ASecondStartBringsTheRunningWindowForwardAndEnds) {
  auto first = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  report({ shown: true });
  await until(() => !document.hasFocus(), "the focus to go elsewhere");
  const focused = new Promise((resolve) => window.addEventListener("focus", resolve, { once: true }));
  report({ unfocused: true });
  await focused;
  report({ focused: document.hasFocus() });
  post({ close: true });
)JS");
  ASSERT_TRUE(first) << first.error();
  REPORT(*first, "shown");
  // The keyboard focus goes to the screen's root window, away from the application.
  ASSERT_EQ(display_->run("xdotool windowfocus --sync $(xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p')"),
            0);
  REPORT(*first, "unfocused");

  auto second = start_app("");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->wait(), 0) << "a second window was started";
  EXPECT_NE(second->standard_error().find(
                "Tessarune is already running with this data folder: its window is brought to the front\n"),
            std::string::npos)
      << second->standard_error();
  EXPECT_EQ(REPORT(*first, "focused"), true);
  EXPECT_EQ(first->wait(), 0) << first->standard_error();
}

// A data folder that cannot be claimed (here a file stands where it goes) keeps no
// window from opening: the page shows, its state is answered, and the storage's text
// is shown where the page tells of failures.
TEST_F(WindowAppTest, AnUnusableDataFolderStillOpensTheWindowWithTheStoragesText) {
  test::write_text(home() / "config/tessarune", "not a folder\n");
  auto run = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  report({ state: await window.tessarune.invoke("get_state", {}) });
  const storage = "PLATFORM_DATA_DIR_UNAVAILABLE: Cannot locate platform application data directory";
  await until(() => document.body.innerText.includes(storage), "the storage's text");
  report({ shown: true });
  post({ close: true });
)JS");
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(REPORT(*run, "state")["connection_state"], "disconnected");
  EXPECT_EQ(REPORT(*run, "shown"), true);
  EXPECT_EQ(run->wait(), 0) << run->standard_error();
  EXPECT_NE(run->standard_error().find("The data folder '" + (home() / "config/tessarune").string() +
                                       "' cannot be locked against a second instance: "),
            std::string::npos)
      << run->standard_error();
  EXPECT_EQ(test::read_text(home() / "config/tessarune"), "not a folder\n");
}

// Screenshots of the window's area taken one after another by a shell loop in the
// background, numbered in order, until stop() is called.
class ScreenshotLoop {
 public:
  ScreenshotLoop(const VirtualDisplay& display, std::filesystem::path folder)
      : display_(display), folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    std::string dir = "'" + folder_.string() + "'";
    display_.run("(i=1000; while [ ! -e " + dir + "/stop ] && [ $i -lt 1400 ]; do import -window root -crop "
                 "460x720+0+0 " + dir + "/$i.png; i=$((i+1)); done; touch " + dir + "/done) >/dev/null 2>&1 &");
  }
  ~ScreenshotLoop() { stop(); }

  void stop() {
    test::write_text(folder_ / "stop", "");
    for (int i = 0; i < 300 && !std::filesystem::exists(folder_ / "done"); ++i) std::this_thread::sleep_for(50ms);
  }

  // Waits (up to a minute) until two more screenshots have been started, so that at
  // least one whole screenshot shows the screen as it is now.
  void wait_for_shots_after_now() const {
    auto taken = [this] {
      std::size_t count = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder_)) count += entry.path().extension() == ".png";
      return count;
    };
    const std::size_t now = taken();
    for (int i = 0; i < 1200 && taken() < now + 2; ++i) std::this_thread::sleep_for(50ms);
  }

  // The first screenshot, in the order they were taken, that holds more than
  // `colours` colours; empty when none does.
  std::filesystem::path first_with_colours_over(int colours) const {
    std::filesystem::path list = folder_ / "counts.txt";
    display_.run("cd '" + folder_.string() + "' && for f in $(ls | grep '^[0-9]*\\.png$' | sort -n); do "
                 "echo \"$(identify -format %k \"$f\") $f\"; done > '" + list.string() + "'");
    std::istringstream text(test::read_text(list));
    int count = 0;
    for (std::string name; text >> count >> name;) {
      if (count > colours) return folder_ / name;
    }
    return {};
  }

  // The colour at one point of each screenshot, in the order they were taken, as
  // "#RRGGBB".
  std::vector<std::string> colours_at(int x, int y) const {
    std::filesystem::path list = folder_ / "colours.txt";
    display_.run("cd '" + folder_.string() + "' && for f in $(ls | grep '^[0-9]*\\.png$' | sort -n); do convert \"$f\" -crop 1x1+" +
                 std::to_string(x) + "+" + std::to_string(y) + " -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'; done > '" +
                 list.string() + "'");
    std::vector<std::string> colours;
    std::istringstream text(test::read_text(list));
    for (std::string line; std::getline(text, line);) colours.push_back(line);
    return colours;
  }

 private:
  const VirtualDisplay& display_;
  std::filesystem::path folder_;
};

// True for a colour no channel of which is brighter than a quarter.
bool is_dark(const std::string& colour) {
  for (int at : {1, 3, 5}) {
    if (std::stoi(colour.substr(at, 2), nullptr, 16) >= 0x40) return false;
  }
  return true;
}

TEST_F(WindowAppTest, ASavedDarkThemeShowsFromTheFirstScreenshotAfterARestart) {
  auto first = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  if (document.documentElement.dataset.theme !== "dark") document.querySelector('[aria-label="Switch to dark mode"]').click();
  await until(() => localStorage.getItem("tessarune_theme") === "dark", "the dark theme");
  report({ saved: true });
  post({ close: true });
)JS");
  ASSERT_TRUE(first) << first.error();
  REPORT(*first, "saved");
  EXPECT_EQ(first->wait(), 0) << first->standard_error();

  ScreenshotLoop shots(*display_, dir_.path() / "shots");
  auto second = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  await sleep(1000);
  report({ theme: document.documentElement.dataset.theme });
  await nextClick();
  post({ close: true });
)JS");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(REPORT(*second, "theme"), "dark");
  shots.stop();
  click(230, 400);
  EXPECT_EQ(second->wait(), 0) << second->standard_error();

  // A point of the page's margin: the empty screen (black) until the window shows,
  // then the dark canvas, never a light view or page in between.
  std::vector<std::string> colours = shots.colours_at(4, 360);
  auto shown = std::find_if(colours.begin(), colours.end(), [](const std::string& c) { return c != "#000000"; });
  ASSERT_NE(shown, colours.end()) << "no screenshot shows the window";
  EXPECT_EQ(*shown, "#0F0F13") << "the first screenshot of the window";
  for (auto it = shown; it != colours.end(); ++it) EXPECT_TRUE(is_dark(*it)) << "screenshot " << (it - colours.begin());
  EXPECT_EQ(colours.back(), "#0F0F13");
}

// The web view's own menu would offer Back, Forward, Stop and Reload, and a reload
// empties the activity list with its Undo buttons: the page shows no menu, a text
// field only its editing items.
TEST_F(WindowAppTest, TheContextMenuOffersNoNavigationAndATextFieldKeepsItsEditingItems) {
  auto run = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  // Once the page's script has drawn every panel and is idle, so that the clicks
  // meet a page that answers them at once.
  await until(() => document.querySelector("footer"), "the whole page");
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const field = document.createElement("input");
  field.value = "https://worker.example.dev";
  field.style.cssText = "position:fixed;left:0;top:0;width:400px;height:40px;z-index:99999";
  document.body.appendChild(field);
  report({ field_ready: true });
  // The right clicks come first: the left click closes.
  await new Promise((resolve) => window.addEventListener("pointerdown", (event) => event.button === 0 && resolve()));
  post({ close: true });
)JS");
  ASSERT_TRUE(run) << run.error();
  REPORT(*run, "field_ready");
  // A right click on the page, then one on the field: the first menu shown is the field's.
  // The engine drops a right click that comes while it is still asking about the one
  // before, so the field's is repeated until its menu shows.
  ASSERT_EQ(display_->run("xdotool mousemove 230 400 click 3"), 0);
  Result<JsonValue> shown = std::unexpected(std::string("no right click on the field"));
  for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
    ASSERT_EQ(display_->run("xdotool mousemove 20 20 click 3"), 0);
    shown = run->report_with("context_menu", 5s);
  }
  ASSERT_TRUE(shown) << shown.error();
  JsonValue menu = (*shown)["context_menu"];
  ASSERT_TRUE(menu.is_array());
  const std::vector<std::string> editing = {"cut", "copy", "paste", "paste-as-plain-text", "delete", "select-all",
                                            "separator"};
  for (const JsonValue& item : menu) {
    EXPECT_EQ(std::count(editing.begin(), editing.end(), item.get<std::string>()), 1) << "the menu offers " << item;
  }
  EXPECT_EQ(std::count(menu.begin(), menu.end(), JsonValue("copy")), 1) << menu;
  EXPECT_EQ(std::count(menu.begin(), menu.end(), JsonValue("paste")), 1) << menu;
  // A left click closes the window; one that comes while the menu is still up only
  // closes the menu.
  std::optional<int> status;
  for (int attempt = 0; attempt < 20 && !status; ++attempt) {
    click(230, 400);
    status = run->wait(3s);
  }
  EXPECT_EQ(status, 0) << run->standard_error();
}

// The page's first screen is written into it when it is built, before any state is
// known; it must be what the page shows for its default state. With an unnamed
// device and nothing set up, the core's state looks the same: the first screenshot
// that shows the page equals the one taken once the page has drawn everything.
TEST_F(WindowAppTest, TheFirstFrameIsThePageOfItsDefaultStateInBothThemes) {
  test::write_text(home() / "config/tessarune/config.json",
                   R"({"worker_url":"http://127.0.0.1:8787","device_id":"0b6f3c1e-9a2d-4c1b-8e7f-5d4a3b2c1d0e",)"
                   R"("device_name":"","allowed_roots":[]})");
  for (const std::string theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    // Nothing under the pointer: a hovered element would change after the first frame.
    ASSERT_EQ(display_->run("xdotool mousemove 1200 1000"), 0);
    if (theme == "dark") {
      auto toggle = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  document.querySelector('[aria-label="Switch to dark mode"]').click();
  await until(() => localStorage.getItem("tessarune_theme") === "dark", "the dark theme");
  post({ close: true });
)JS");
      ASSERT_TRUE(toggle) << toggle.error();
      EXPECT_EQ(toggle->wait(), 0) << toggle->standard_error();
    }
    std::filesystem::path shots = dir_.path() / ("shots-" + theme);
    ScreenshotLoop loop(*display_, shots);
    // The page is taller than the window. An overlay scrollbar shows when the page is
    // drawn and fades out a moment later, so on a busy machine the settled screenshot
    // would catch it fading: this run draws the classic scrollbar, which stays as it is.
    auto run = start_app(R"JS(
  if (window.top !== window) return;
  await until(() => document.querySelector("footer"), "the whole page");
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  report({ drawn: document.documentElement.dataset.theme });
  await nextClick();
  post({ close: true });
)JS", {"GTK_OVERLAY_SCROLLING=0"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(REPORT(*run, "drawn"), theme);
    loop.wait_for_shots_after_now();
    loop.stop();
    std::filesystem::path settled = dir_.path() / ("settled-" + theme + ".png");
    ASSERT_EQ(display_->run("import -window root -crop 460x720+0+0 '" + settled.string() + "'"), 0);
    std::filesystem::path first = loop.first_with_colours_over(100);
    ASSERT_FALSE(first.empty()) << "no screenshot shows the page";
    std::filesystem::path differing = dir_.path() / "differing.txt";
    display_->run("compare -metric AE '" + first.string() + "' '" + settled.string() + "' null: 2> '" +
                  differing.string() + "'");
    EXPECT_EQ(test::read_text(differing), "0") << first << " against " << settled;
    click(230, 400);
    EXPECT_EQ(run->wait(), 0) << run->standard_error();
  }
}

// With no theme chosen yet, the page takes the desktop's preference: GTK's setting
// that applications prefer the dark variant, a theme named as a dark variant, or a
// theme given with its dark variant in the environment.
TEST_F(WindowAppTest, AFirstStartOnADesktopThatPrefersDarkIsDark) {
  const struct {
    const char* desktop;
    std::string settings_ini;
    std::vector<std::string> env;
    std::string theme;
  } cases[] = {
      {"no preference", "", {}, "light"},
      {"prefers the dark variant", "[Settings]\ngtk-application-prefer-dark-theme=true\n", {}, "dark"},
      {"a dark theme by name", "[Settings]\ngtk-theme-name=Adwaita-dark\n", {}, "dark"},
      {"a theme's dark variant in the environment", "", {"GTK_THEME=Adwaita:dark"}, "dark"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    std::filesystem::remove_all(home());
    if (!c.settings_ini.empty()) test::write_text(home() / "config/gtk-3.0/settings.ini", c.settings_ini);
    auto run = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  report({ first: { theme: document.documentElement.dataset.theme, stored: localStorage.getItem("tessarune_theme"),
                    prefers_dark: matchMedia("(prefers-color-scheme: dark)").matches } });
  post({ close: true });
)JS", c.env);
    ASSERT_TRUE(run) << run.error();
    JsonValue first = REPORT(*run, "first");
    EXPECT_EQ(first["theme"], c.theme);
    EXPECT_EQ(first["stored"], c.theme);
    EXPECT_EQ(first["prefers_dark"], c.theme == "dark");
    EXPECT_EQ(run->wait(), 0) << run->standard_error();
  }
}

TEST_F(WindowAppTest, FolderDialogCancelledAnswersNullAndTheClipboardTakesText) {
  auto run = start_app(R"JS(
  if (window.top !== window) return;
  await pageShown();
  report({ dialog: true });
  report({ cancelled: await window.tessarune.pickFolder() });
  await window.tessarune.writeClipboard("Copied text ✓");
  report({ copied: true });
  await nextClick();
  post({ close: true });
)JS");
  ASSERT_TRUE(run) << run.error();

  REPORT(*run, "dialog");
  ASSERT_EQ(display_->run("xdotool search --sync --onlyvisible --name '^Choose an Allowed Root$' windowfocus --sync key Escape"), 0);
  EXPECT_TRUE(REPORT(*run, "cancelled").is_null());

  REPORT(*run, "copied");
  std::filesystem::path clip_file = dir_.path() / "clip.txt";
  ASSERT_EQ(display_->run("xclip -o -selection clipboard > '" + clip_file.string() + "'"), 0);
  EXPECT_EQ(test::read_text(clip_file), "Copied text ✓");
  click(230, 400);
  EXPECT_EQ(run->wait(), 0) << run->standard_error();
}

TEST(WindowAppStart, WithoutADisplayTheProgramStopsWithStatus101) {
  if (product_app_binary().empty()) GTEST_SKIP() << "this build has no window application";
  test::ScratchDir dir;
  auto process = ChildProcess::start({product_app_binary().string()},
                                     environment_with({"HOME=" + dir.path().string(),
                                                       "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                                       "XDG_DATA_HOME=" + (dir / "data").string(),
                                                       "XDG_CACHE_HOME=" + (dir / "cache").string()},
                                                      {"DISPLAY", "WAYLAND_DISPLAY"}),
                                     (dir.path() / "stderr.txt").string());
  ASSERT_TRUE(process) << process.error();
  EXPECT_EQ(process->wait(60s), 101);
  EXPECT_TRUE(test::read_text(dir.path() / "stderr.txt").starts_with("error while running halvorine: cannot open display"))
      << test::read_text(dir.path() / "stderr.txt");
}

}  // namespace
}  // namespace tessarune::testing
