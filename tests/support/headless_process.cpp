/*
 * Runs the headless driver as a child process and talks to it in JSON lines over two pipes.
 * Requests go out on the calling thread with increasing ids, while a reader thread splits the
 * output into lines and appends each to two parallel lists under the mutex. The waiting methods
 * search those lists again whenever a line arrives or the output ends. Finishing closes the
 * driver's input, reaps the process and joins the reader, so the lists are complete afterwards.
 */
#include "support/headless_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "records/json/record_reader.h"
#include "records/json/text_writer.h"

extern char** environ;

namespace tessarune::testing {
namespace {

// A sanitizer build of the driver gets the rules for the uninstrumented GLib that the
// Secret Service client uses; other builds ignore the variable.
std::string thread_sanitizer_options() {
  const char* earlier = std::getenv("TSAN_OPTIONS");
  std::string options = earlier ? std::string(earlier) + " " : std::string();
  return options + "suppressions=" + TESSARUNE_SOURCE_DIR + "/tests/support/headless-tsan.supp";
}

// A name mapped to a value replaces or adds that variable, and one mapped to nothing removes it: A
// to "1" and B to nothing drops both inherited entries, then adds A=1. Naming TSAN_OPTIONS, even
// with nothing, turns off the default built above.
std::vector<std::string> child_environment(std::map<std::string, std::optional<std::string>> changes) {
  if (changes.find("TSAN_OPTIONS") == changes.end()) changes["TSAN_OPTIONS"] = thread_sanitizer_options();
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    if (changes.find(name) == changes.end()) env.push_back(std::move(text));
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// A pipe may take only part of the text, so the loop goes on from the first unwritten byte and
// retries when a signal interrupts it.
void write_all(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("cannot write to the headless driver");
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::filesystem::path headless_binary() { return std::filesystem::path(TESSARUNE_BINARY_DIR) / "tessarune-headless"; }

HeadlessProcess::HeadlessProcess(HeadlessOptions options) {
  int input[2];
  int output[2];
  // Close-on-exec keeps the original pipe ends out of the child, while the copies made by dup2
  // below stay open. A child that inherited the write end of its own input would never see that
  // input end.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  std::string program = options.program.value_or(headless_binary()).string();
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // With a launcher, its first word is the program started and the driver's path becomes its last
  // argument. posix_spawn does not search PATH, so the first word must be a path.
  std::vector<std::string> words = options.launcher;
  words.push_back(program);
  std::vector<char*> argv;
  // argv and envp point into the strings of words and env, so neither vector may change until the
  // spawn has returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int spawned = ::posix_spawn(&pid_, words.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent then closes the child's ends. If it kept the output's write end, the reader would
  // never reach the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  // posix_spawn returns the error number itself, which is why strerror gets this value and not
  // errno.
  if (spawned != 0) {
    ::close(input[1]);
    ::close(output[0]);
    throw std::runtime_error("cannot start " + words.front() + ": " + std::strerror(spawned));
  }
  input_fd_ = input[1];
  output_fd_ = output[0];
  // Started last, because the reader uses output_fd_ without a lock.
  reader_ = std::thread([this] { read_output(); });
}

HeadlessProcess::~HeadlessProcess() {
  // finish() gives -1 both for a timeout and for death by a signal. Only the timeout leaves
  // exit_status_ empty, so a process already reaped is not signalled or waited for again.
  if (finish() == -1 && pid_ > 0 && !exit_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (output_fd_ >= 0) ::close(output_fd_);
}

void HeadlessProcess::read_output() {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(output_fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: after {"a":1}, a line break and {"b" the
    // first line is stored and {"b" waits for the next read.
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      Result<JsonValue> parsed = parse_json_text(line);
      {
        std::lock_guard lock(mutex_);
        // Text that is not JSON is stored as a JSON string, which keeps the indexes of lines_ and
        // texts_ equal.
        lines_.push_back(parsed ? std::move(*parsed) : JsonValue(line));
        texts_.push_back(std::move(line));
      }
      changed_.notify_all();
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Waiters also wake on this flag, so they need not sit out their timeout once no more lines
    // can come.
    output_ended_ = true;
  }
  changed_.notify_all();
}

void HeadlessProcess::send_raw(const std::string& line) { write_all(input_fd_, line + "\n"); }

std::uint64_t HeadlessProcess::send(const std::string& command, const JsonValue& args) {
  std::uint64_t id = next_id_++;
  JsonValue request = JsonValue::object();
  request["id"] = id;
  request["command"] = command;
  request["args"] = args;
  send_raw(to_json_text(request));
  return id;
}

JsonValue HeadlessProcess::wait_for_answer(std::uint64_t id, std::chrono::milliseconds timeout) {
  // An id alone is not enough: the line must also carry "ok" or "error". A timeout or the end of
  // the output without such a line gives JSON null.
  std::optional<std::size_t> index = wait_for_line(
      [id](const JsonValue& line) {
        return line.is_object() && line.contains("id") && line["id"] == JsonValue(id) &&
               (line.contains("ok") || line.contains("error"));
      },
      timeout);
  if (!index) return nullptr;
  std::lock_guard lock(mutex_);
  // The index is still valid after the lock was released in between, since lines are only
  // appended.
  return lines_[*index];
}

JsonValue HeadlessProcess::call(const std::string& command, const JsonValue& args, std::chrono::milliseconds timeout) {
  return wait_for_answer(send(command, args), timeout);
}

std::vector<JsonValue> HeadlessProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> HeadlessProcess::line_texts() const {
  std::lock_guard lock(mutex_);
  return texts_;
}

bool HeadlessProcess::wait_until_output_ends(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return output_ended_; });
}

std::optional<std::size_t> HeadlessProcess::wait_for_line(const std::function<bool(const JsonValue&)>& match,
                                                          std::chrono::milliseconds timeout, std::size_t first) const {
  std::unique_lock lock(mutex_);
  std::optional<std::size_t> found;
  // The stored lines are searched before the end flag is looked at, so a match in the very last
  // line is still found. match runs with mutex_ held and must not call methods of this object that
  // lock it.
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = first; i < lines_.size(); ++i) {
      if (match(lines_[i])) {
        found = i;
        return true;
      }
    }
    return output_ended_;
  });
  return found;
}

std::optional<std::size_t> HeadlessProcess::wait_for_event(const std::string& name,
                                                           const std::function<bool(const JsonValue&)>& match,
                                                           std::chrono::milliseconds timeout, std::size_t first) const {
  return wait_for_line(
      [&](const JsonValue& line) {
        // The payload is read only once the event name fits. To find the next such event, pass the
        // previous index plus one as first.
        return line.is_object() && line.contains("event") && line["event"] == name && match(line["payload"]);
      },
      timeout, first);
}

void HeadlessProcess::kill() {
  // Once reaped, the process id may belong to another process, so no signal is sent then.
  if (!exit_status_) ::kill(pid_, SIGKILL);
  finish();
}

// Closing the input tells the driver that no more requests come. The process is then polled every
// 10 ms, at least once even with a zero timeout. After a timeout the status stays unset and a
// later call can try again; once it is known, later calls return the stored value.
int HeadlessProcess::finish(std::chrono::milliseconds timeout) {
  if (input_fd_ >= 0) {
    ::close(input_fd_);
    input_fd_ = -1;
  }
  if (exit_status_) return *exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Joining here means that lines printed just before the exit are already stored when the
      // caller gets the status.
      if (reader_.joinable()) reader_.join();
      return *exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace tessarune::testing
