#pragma once
// The runner tests' view of processes from outside: whether one is still running,
// the id a test script wrote to a file, and which running processes carry a run's
// mark in their environment (whatever process group or session they moved to).

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tessarune::test {

using namespace std::chrono_literals;

// True once the process is gone or only a zombie (a killed orphan may wait for a
// reaper that is not this test).
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return true;
  const std::size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

inline bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!process_ended(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The child itself is reaped: nothing is left for this process to wait for.
inline bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// No child of this process is left, reaped or not.
inline bool no_child_left() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) < 0 && errno == ECHILD;
}

// The id a test script wrote to `file` (once the line is whole); -1 when none came
// in time.
inline pid_t read_pid(const std::filesystem::path& file, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_text(file);
    if (text != "<missing>" && !text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

// The running processes (zombies left out) whose environment holds `entry`.
inline std::vector<pid_t> running_processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& dir : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = dir.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(dir.path() / "environ", std::ios::binary);
    const std::string block((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    const pid_t pid = std::stoi(name);
    const std::string nul(1, '\0');
    if ((nul + block).find(nul + entry + nul) != std::string::npos && !process_ended(pid)) found.push_back(pid);
  }
  return found;
}

// Waits until no running process holds `entry`; false when some still do at the end.
inline bool none_left_with(const std::string& entry, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!running_processes_with(entry).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace tessarune::test
