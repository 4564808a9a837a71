// What a program the agent runs can reach, end to end, with the app as the test's
// own user and as an ordinary user: the home folder's own files, the product's
// folder and gh's configuration are neither read nor written; an abstract Unix
// socket of a process outside the run is not reached; /proc shows only the run's
// own processes, so a concurrent authenticated run's environment stays unread; the
// kernel's settings (/proc/sys) are not writable, even to a run of root; and
// a program that kills its parent and leaves a detached process behind leaves
// nothing once its answer came, nor once the app quit or died.

#include <sys/socket.h>
#include <sys/un.h>

#include <random>

#include "e2e/sandboxed_runs.h"
#include "execution/base64.h"
#include "execution/execution_test_support.h"
#include "execution/process_watch.h"

namespace tessarune::testing {
namespace {

namespace fs = std::filesystem;

const std::string kConfinedToken = "tok3n_confined_run_0001";

std::string unique_mark(const std::string& what) {
  std::random_device random;
  return "tessarune-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(random());
}

// A listening abstract Unix socket of this process (no file anywhere names it).
class AbstractListener {
 public:
  explicit AbstractListener(std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name_.copy(address.sun_path + 1, sizeof(address.sun_path) - 2);
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 8) == 0;
  }
  ~AbstractListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool listening_ = false;
};

std::string bytes_of_hex(const std::string& digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

class RunConfinement : public SandboxedRuns, public ::testing::WithParamInterface<RunAs> {
 protected:
  void SetUp() override {
    SandboxedRuns::SetUp();
    if (IsSkipped()) return;
    start_as(GetParam(), {{"GH_TOKEN", kConfinedToken}, {"GITHUB_TOKEN", std::nullopt}});
  }
};

TEST_P(RunConfinement, NothingOutsideTheRootsIsReadWrittenOrReached) {
  const std::string home_secret = unique_mark("home-secret");
  const std::string gh_secret = unique_mark("gh-secret");
  write_file(home() / "notes/secret.txt", home_secret + "\n");
  write_file(config_dir() / "gh/hosts.yml", "github.com:\n    oauth_token: " + gh_secret + "\n");
  const std::string settings_before = test::read_text(settings_path());
  ASSERT_NE(settings_before, "<missing>");
  AbstractListener listener(unique_mark("socket"));
  ASSERT_TRUE(listener.listening());

  const fs::path script = probe("reach.py", "out['home file'] = read(" + python_text(home() / "notes/secret.txt") + ")\n"
                                            "out['settings'] = read(" + python_text(settings_path()) + ")\n"
                                            "out['gh hosts'] = read(" + python_text(config_dir() / "gh/hosts.yml") + ")\n"
                                            "out['write home'] = write(" + python_text(home() / "written.txt") + ")\n"
                                            "out['write product'] = write(" + python_text(product_dir() / "written.txt") + ")\n"
                                            "out['write gh'] = write(" + python_text(config_dir() / "gh/written.txt") + ")\n"
                                            "out['kernel settings'] = 'writable' if os.access('/proc/sys/kernel/core_pattern', os.W_OK) else 'error: read-only'\n"
                                            "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                                            "try:\n"
                                            "    s.connect('\\0' + " + encode_json_string(listener.name()) + ")\n"
                                            "    out['abstract socket'] = 'connected'\n"
                                            "except Exception as e:\n"
                                            "    out['abstract socket'] = 'error: ' + type(e).__name__\n");
  const JsonValue found = findings(script);
  const std::string shown = found.dump();
  for (const char* key :
       {"home file", "settings", "gh hosts", "write product", "write gh", "kernel settings", "abstract socket"})
    EXPECT_TRUE(found.value(key, "").starts_with("error: ")) << key << ": " << summary(found);
  for (const std::string& secret : {home_secret, gh_secret, settings_before.substr(0, 40)})
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  for (const fs::path& written : {home() / "written.txt", product_dir() / "written.txt", config_dir() / "gh/written.txt"})
    EXPECT_FALSE(fs::exists(written)) << written;
  EXPECT_EQ(test::read_text(home() / "notes/secret.txt"), home_secret + "\n");
  EXPECT_TRUE(fs::exists(settings_path()));
}

TEST_P(RunConfinement, ProcShowsOnlyTheRunsOwnProcesses) {
  // An authenticated fetch that runs until the test lets it end: the token is in its
  // environment meanwhile.
  test::BuildScratchDir programs;
  const fs::path started = root() / "fetch.started";
  const fs::path go = root() / "fetch.go";
  // (The app lists git's configuration with the same program first.)
  const fs::path git = programs.make_program(
      "git", "#!/bin/sh\n[ \"$1\" = fetch ] || exit 0\n"
             "echo $$ > '" + started.string() + "'\n"
             "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 3000 ]; do /usr/bin/sleep 0.02; i=$((i+1)); done\n");
  if (as_ordinary_user_) hand_to_ordinary_user(programs.path());
  const fs::path repo = root() / "repo";
  write_file(repo / ".git/HEAD", "ref: refs/heads/main\n");
  write_file(repo / ".git/config", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/octo/hello.git\n");
  fs::create_directories(repo / ".git/objects");
  fs::create_directories(repo / ".git/refs/heads");
  give_to_user();
  worker().send(dispatch_message("op-fetch", "req-fetch", "run_command",
                                 params(git.string(), {"fetch", "origin"}, repo)));
  ASSERT_GT(test::read_pid(started, 60s), 0) << "the fetch did not start";

  const fs::path script = probe("procs.py",
                                "pids = sorted(int(n) for n in os.listdir('/proc') if n.isdigit())\n"
                                "out['self'] = os.getpid()\n"
                                "out['others'] = [p for p in pids if p != os.getpid()]\n"
                                "env = b''\n"
                                "for p in pids:\n"
                                "    try:\n"
                                "        with open('/proc/%d/environ' % p, 'rb') as f:\n"
                                "            env += f.read() + b'\\n'\n"
                                "    except Exception:\n"
                                "        pass\n"
                                "out['environments'] = env.hex()\n");
  const JsonValue found = findings(script);
  test::write_text(go, "");
  std::optional<WireMessage> fetched = worker().wait_for_terminal("op-fetch", 60s);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->json["state"], "completed") << fetched->text;

  // The run's first process is the only other one it sees.
  EXPECT_EQ(found.value("others", JsonValue()), JsonValue(std::vector<int>{1})) << summary(found);
  const std::string environments = bytes_of_hex(found.value("environments", ""));
  for (const std::string& form : {kConfinedToken, encode_base64(kConfinedToken),
                                  encode_base64("x-access-token:" + kConfinedToken), std::string("GH_TOKEN")})
    EXPECT_EQ(environments.find(form), std::string::npos) << form;
}

TEST_P(RunConfinement, AProgramThatKillsItsParentLeavesNothingBehind) {
  // Kills its parent, leaves a detached `sleep` in a session of its own (marked in its
  // environment), waits until the sleep runs, then ends or, with "linger", sleeps on.
  const fs::path script = probe("escape.py",
                                "import signal, time\n"
                                "mark, ready, mode = sys.argv[1], sys.argv[2], sys.argv[3]\n"
                                "os.kill(os.getppid(), signal.SIGKILL)\n"
                                "if os.fork() == 0:\n"
                                "    os.setsid()\n"
                                "    if os.fork() == 0:\n"
                                "        open(ready, 'w').close()\n"
                                "        os.execve('/bin/sleep', ['sleep', '60'], {'TESSARUNE_LEFT': mark})\n"
                                "    os._exit(0)\n"
                                "os.wait()\n"
                                "while not os.path.exists(ready):\n"
                                "    time.sleep(0.01)\n"
                                "out['left'] = mark\n"
                                "sys.stdout.flush()\n"
                                "if mode == 'linger':\n"
                                "    time.sleep(60)\n");
  const std::string ended = unique_mark("ended");
  const JsonValue result =
      ran("/usr/bin/python3", {script.string(), ended, (root() / "ended.ready").string(), "end"}, root());
  EXPECT_EQ(result.value("exit_code", JsonValue()), 0) << result.dump();
  EXPECT_TRUE(fs::exists(root() / "ended.ready"));
  EXPECT_TRUE(test::none_left_with("TESSARUNE_LEFT=" + ended));

  // The app quits while such a program runs; then (as the test's user, whose driver
  // this test can kill) it dies.
  const auto lingering = [&](const std::string& mark) {
    const fs::path ready = root() / (mark + ".ready");
    worker().send(command_message(next_request_id(), "run_command",
                                  params("/usr/bin/python3", {script.string(), mark, ready.string(), "linger"}, root())));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return fs::exists(ready);
  };
  const std::string quit = unique_mark("quit");
  ASSERT_TRUE(lingering(quit));
  EXPECT_EQ(process_->finish(), 0);
  EXPECT_TRUE(test::none_left_with("TESSARUNE_LEFT=" + quit));
  if (as_ordinary_user_) return;

  start();
  link_ = connect_link(1);
  ASSERT_TRUE(link_);
  const std::string death = unique_mark("death");
  ASSERT_TRUE(lingering(death));
  process_->kill();
  EXPECT_TRUE(test::none_left_with("TESSARUNE_LEFT=" + death));
}

TEST_P(RunConfinement, AProtectedFolderInsideARootCannotBeMovedAside) {
  // The home folder as an Allowed Root: the product's folder inside it is covered, and
  // the folders above it cannot be renamed so that a planted one takes its place.
  ok_of(process_->call("add_allowed_root", {{"path", home().string()}}));
  give_to_user();
  const std::string settings_before = test::read_text(settings_path());
  const fs::path moved = home() / ".config-moved";
  const fs::path script = probe("aside.py",
                                "try:\n"
                                "    os.rename(" + python_text(config_dir()) + ", " + python_text(moved) + ")\n"
                                "    out['moved'] = 'moved'\n"
                                "except Exception as e:\n"
                                "    out['moved'] = 'error: ' + type(e).__name__\n"
                                "os.makedirs(" + python_text(product_dir()) + ", exist_ok=True)\n"
                                "out['planted'] = write(" + python_text(settings_path()) + ")\n");
  const JsonValue found = findings(script);
  EXPECT_TRUE(found.value("moved", "").starts_with("error: ")) << summary(found);
  EXPECT_TRUE(found.value("planted", "").starts_with("error: ")) << summary(found);
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_EQ(test::read_text(settings_path()), settings_before);
}

INSTANTIATE_TEST_SUITE_P(Users, RunConfinement, ::testing::Values(RunAs::test_user, RunAs::ordinary_user),
                         run_as_name);

}  // namespace
}  // namespace tessarune::testing
