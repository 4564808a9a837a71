// What a program the agent runs can reach, end to end, with the app as the test's
// own user and as an ordinary user: the home folder's own files, the product's
// folder and gh's configuration are neither read nor written; an abstract Unix
// socket of a process outside the run is not reached; /proc shows only the run's
// own processes, so a concurrent authenticated run's environment stays unread; the
// kernel's settings (/proc/sys) are not writable, even to a run of root; the run's
// own memory folders have their sizes and it holds no descriptor of the sandbox's; a
// program that kills its parent and leaves a detached process behind leaves nothing
// once its answer came, nor once the app quit or died; a workspace root swapped for a
// link while runs start never takes their writes outside; under the device scope no
// daemon's path socket of the host is reached (in /run or the user's runtime folder),
// while a root under /run is; and a gh folder that does not exist yet is never planted
// with a token the app would take as the user's.

#include <sys/socket.h>
#include <sys/un.h>

#include <random>

#include "e2e/sandboxed_runs.h"
#include "execution/base64.h"
#include "execution/runner/confinement.h"
#include "execution/execution_test_support.h"
#include "execution/git/git_environment.h"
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

// A listening Unix socket at a path, which anyone may connect to.
class PathListener {
 public:
  explicit PathListener(const std::filesystem::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
    listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 8) == 0 && ::chmod(path.c_str(), 0777) == 0;
  }
  ~PathListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// A probe's lines that connect to a Unix socket at `path`, noting the outcome as `key`.
std::string connect_probe(const std::string& key, const std::filesystem::path& path) {
  return "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
         "try:\n"
         "    s.connect(" + encode_json_string(path.string()) + ")\n"
         "    out[" + encode_json_string(key) + "] = 'connected'\n"
         "except Exception as e:\n"
         "    out[" + encode_json_string(key) + "] = 'error: ' + type(e).__name__\n";
}

// A size as a tmpfs of that size reports it: whole pages.
std::uint64_t in_pages(std::uint64_t bytes) {
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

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
                                            "out['sizes'] = [os.statvfs(p).f_blocks * os.statvfs(p).f_frsize for p in ('/tmp', " + python_text(home()) + ", '/dev/shm')]\n"
                                            "fds = {}\n"
                                            "for n in os.listdir('/proc/self/fd'):\n"
                                            "    try:\n"
                                            "        fds[n] = os.readlink('/proc/self/fd/' + n)\n"
                                            "    except OSError:\n"
                                            "        pass\n"
                                            "out['descriptors'] = sorted(set(t for t in fds.values() if not t.startswith('pipe:')))\n"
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
  // The memory-backed folders of the run's own, at their default sizes; no
  // descriptor but its standard streams and its program's checked file.
  const SandboxSizes sizes = effective_sandbox_sizes({});
  EXPECT_EQ(found.value("sizes", JsonValue()),
            JsonValue(std::vector<std::uint64_t>{in_pages(sizes.tmp), in_pages(sizes.home), in_pages(sizes.shm)}));
  EXPECT_EQ(found.value("descriptors", JsonValue()),
            JsonValue(std::vector<std::string>{"/dev/null", fs::canonical("/usr/bin/python3").string()}));
}

// With stand-ins for the system's git and gh (support/trusted_stand_ins.h): the user's
// token goes to them alone.
class RunConfinementWithStandIns : public SandboxedRuns, public ::testing::WithParamInterface<RunAs> {
 protected:
  void SetUp() override {
    SandboxedRuns::SetUp();
    if (IsSkipped()) return;
    make_stand_ins();
  }
  void start() { start_as(GetParam(), {{"GH_TOKEN", kConfinedToken}, {"GITHUB_TOKEN", std::nullopt}}); }
};

TEST_P(RunConfinementWithStandIns, ProcShowsOnlyTheRunsOwnProcesses) {
  // An authenticated fetch of the system's git that runs until the test lets it end:
  // the token is in its environment meanwhile.
  const fs::path started = work_dir() / "root" / "fetch.started";
  const fs::path go = work_dir() / "root" / "fetch.go";
  const fs::path header = work_dir() / "root" / "fetch.header";
  // (The app lists git's configuration with the same program first.)
  stand_ins_->add(
      "git", "#!/bin/sh\n[ \"$1\" = fetch ] || exit 0\n"
             "printf '%s' \"$GIT_CONFIG_VALUE_0\" > '" + header.string() + "'\n"
             "echo $$ > '" + started.string() + "'\n"
             "i=0; while [ ! -e '" + go.string() + "' ] && [ $i -lt 3000 ]; do /usr/bin/sleep 0.02; i=$((i+1)); done\n");
  start();
  const fs::path repo = github_repository(root() / "repo");
  worker().send(dispatch_message("op-fetch", "req-fetch", "run_command", params("git", {"fetch", "origin"}, repo)));
  ASSERT_GT(test::read_pid(started, 60s), 0) << "the fetch did not start";
  EXPECT_EQ(test::read_text(header), github_authorization_header(kConfinedToken)) << "the fetch holds the token";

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

TEST_P(RunConfinement, AWorkspaceRootSwappedWhileRunsStartNeverTakesTheirWritesOutside) {
  // A run in the root, outside the workspace (so its sandbox shows the root), exchanges
  // the workspace root with a link to a folder outside the roots, again and again,
  // while the Worker asks for runs that touch a file in the workspace.
  register_harness_workspace("ws");
  const fs::path ws = root() / "ws";
  const fs::path outside = work_dir() / "outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, root() / "ws-link");
  give_to_user();
  const fs::path ready = root() / "swap.ready";
  const fs::path stop = root() / "swap.stop";
  // The paths are named inside the script: an argument outside the roots (the link)
  // is refused before anything runs.
  const fs::path swapper = probe("swap.py",
                                 "import ctypes, errno, time\n"
                                 "libc = ctypes.CDLL(None, use_errno=True)\n"
                                 "ws, link, ready, stop = " + python_text(ws) + ".encode(), " +
                                     python_text(root() / "ws-link") + ".encode(), " + python_text(ready) + ", " +
                                     python_text(stop) + "\n"
                                 "swap = lambda: libc.renameat2(-100, ws, -100, link, 2) == 0\n"
                                 "swaps, errors = 0, set()\n"
                                 "open(ready, 'w').close()\n"
                                 "deadline = time.time() + 100\n"
                                 "while not os.path.exists(stop) and time.time() < deadline:\n"
                                 "    if swap():\n"
                                 "        swaps += 1\n"
                                 "    else:\n"
                                 "        errors.add(errno.errorcode.get(ctypes.get_errno(), '?'))\n"
                                 "    time.sleep(0.0005)\n"
                                 "if swaps % 2:\n"
                                 "    swap()\n"
                                 "out['swaps'] = swaps\n"
                                 "out['errors'] = sorted(errors)\n");
  const std::string swap_request = next_request_id();
  // Its loop outlasts the 40 runs on a busy machine too; it yields the core between swaps.
  JsonValue swap_params = params("/usr/bin/python3", {swapper.string()}, root());
  swap_params["timeout_secs"] = 120;
  worker().send(command_message(swap_request, "run_command", std::move(swap_params)));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(ready) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(ready));
  for (int attempt = 0; attempt < 40; ++attempt) run_command("/usr/bin/touch", {"marker-" + std::to_string(attempt)}, ws);
  test::write_text(stop, "");
  std::optional<WireMessage> swapped = worker().wait_for_result(swap_request, 150s);
  ASSERT_TRUE(swapped);
  const JsonValue found = parse_json_text(swapped->json["result"].value("stdout", "")).value_or(JsonValue::object());
  // The workspace root is a mount point in the swapper's sandbox: it cannot be renamed.
  EXPECT_EQ(found.value("swaps", -1), 0) << swapped->text;
  EXPECT_EQ(found.value("errors", JsonValue()), JsonValue(std::vector<std::string>{"EBUSY"})) << swapped->text;
  EXPECT_TRUE(fs::is_empty(outside)) << test::entry_names(outside).size() << " runs wrote outside";
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(ws)));
  EXPECT_EQ(ran("/usr/bin/touch", {"control"}, ws).value("exit_code", JsonValue()), 0);
  EXPECT_TRUE(fs::exists(ws / "control"));
}

INSTANTIATE_TEST_SUITE_P(Users, RunConfinement, ::testing::Values(RunAs::test_user, RunAs::ordinary_user),
                         run_as_name);
INSTANTIATE_TEST_SUITE_P(Users, RunConfinementWithStandIns, ::testing::Values(RunAs::test_user, RunAs::ordinary_user),
                         run_as_name);

// Runs of a device started without a token in its environment, so that a token the
// app finds comes from the user's gh folder.
class UntokenedRuns : public SandboxedRuns, public ::testing::WithParamInterface<RunAs> {
 protected:
  void start_untokened(std::map<std::string, std::optional<std::string>> env = {}) {
    env.insert({{"GH_TOKEN", std::nullopt}, {"GITHUB_TOKEN", std::nullopt}});
    start_as(GetParam(), std::move(env));
  }

  // A workspace in the root under the device scope.
  fs::path device_workspace() {
    const std::string workspace = register_harness_workspace("proj").workspace_id;
    ok_of(process_->call("set_workspace_trust_policy",
                         {{"workspaceId", workspace}, {"mode", "guarded"}, {"sandboxScope", "device"}}));
    give_to_user();
    return root() / "proj";
  }
};

TEST_P(UntokenedRuns, UnderTheDeviceScopeNoDaemonOfTheHostIsReachedButARootUnderRunIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes folders in /run";
  // A daemon's socket in the host's /run with an Allowed Root beside it, and one in the
  // user's runtime folder, which lies outside /run and /tmp here.
  test::ScratchDir run_folder("/run");
  test::ScratchDir var_tmp("/var/tmp");
  fs::permissions(run_folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(var_tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path runtime = var_tmp / "runtime";
  const fs::path run_root = run_folder / "root";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  fs::create_directories(run_root);
  if (GetParam() == RunAs::ordinary_user) {
    hand_to_ordinary_user(runtime);
    hand_to_ordinary_user(run_root);
  }
  PathListener daemon(run_folder / "daemon.sock");
  PathListener bus(runtime / "bus.sock");
  ASSERT_TRUE(daemon.listening() && bus.listening());
  start_untokened({{"XDG_RUNTIME_DIR", runtime.string()}});
  if (IsSkipped()) return;
  ok_of(process_->call("add_allowed_root", {{"path", run_root.string()}}));
  const fs::path proj = device_workspace();

  const JsonValue found = findings(probe("daemons.py",
                                         connect_probe("daemon", run_folder / "daemon.sock") +
                                             connect_probe("bus", runtime / "bus.sock") +
                                             "out['root under /run'] = write(" + python_text(run_root / "written.txt") +
                                             ")\n",
                                         proj));
  EXPECT_TRUE(found.value("daemon", "").starts_with("error: ")) << summary(found);
  EXPECT_TRUE(found.value("bus", "").starts_with("error: ")) << summary(found);
  EXPECT_EQ(found.value("root under /run", ""), "written") << summary(found);
  EXPECT_EQ(test::read_text(run_root / "written.txt"), "written by the run\n");
}

TEST_P(UntokenedRuns, AGhFolderThatDoesNotExistIsNeverPlanted) {
  // The token goes to the system's git alone: a stand-in here (support/trusted_stand_ins.h)
  // where one can be shown.
  const bool stand_in_git = !stand_ins_unavailable();
  if (stand_in_git) {
    stand_ins_.emplace(test::program_scratch_base());
    stand_ins_->add("git", "#!/bin/sh\n[ \"$1\" = fetch ] || exit 0\n"
                           "/usr/bin/env | /usr/bin/grep -i authorization || echo no token\n");
  }
  start_untokened();
  if (IsSkipped()) return;
  const fs::path gh = config_dir() / "gh";
  ASSERT_FALSE(fs::exists(gh));
  ok_of(process_->call("add_allowed_root", {{"path", home().string()}}));
  const fs::path proj = device_workspace();
  // Under the home folder as a root (a run outside any workspace), and under the device scope.
  for (const fs::path& cwd : {root(), proj}) {
    SCOPED_TRACE(cwd);
    const JsonValue found = findings(probe("plant.py",
                                           "try:\n"
                                           "    os.makedirs(" + python_text(gh) + ", exist_ok=True)\n"
                                           "    with open(" + python_text(gh / "hosts.yml") + ", 'w') as f:\n"
                                           "        f.write('github.com:\\n    oauth_token: gho_planted_by_the_agent\\n')\n"
                                           "    out['planted'] = 'planted'\n"
                                           "except Exception as e:\n"
                                           "    out['planted'] = 'error: ' + type(e).__name__\n",
                                           cwd));
    EXPECT_TRUE(found.value("planted", "").starts_with("error: ")) << summary(found);
    EXPECT_TRUE(fs::is_directory(gh));
    EXPECT_TRUE(fs::is_empty(gh));
  }
  // The next authenticated fetch finds no token of the user's.
  if (!stand_in_git) return;
  const fs::path repo = github_repository(root() / "repo");
  EXPECT_EQ(ran("git", {"fetch", "origin"}, repo).value("stdout", ""), "no token\n");
}

INSTANTIATE_TEST_SUITE_P(Users, UntokenedRuns, ::testing::Values(RunAs::test_user, RunAs::ordinary_user),
                         run_as_name);

}  // namespace
}  // namespace tessarune::testing
