// The wait for a running child: both pipes, the child's exit and the cancellation
// are watched together in one poll, so no stream is starved by the other and a
// cancel wakes the wait at once.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>

#include "execution/process_runner.h"

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunkBytes = 8192;
// Without pidfd support the child's exit is looked for this often.
constexpr std::chrono::milliseconds kExitCheckInterval{10};

// One output pipe while it is open.
struct StreamReader {
  int fd;
  StreamCapture capture;
  bool open = true;

  // Reads what is there; the end of the stream, or a read error, ends it quietly
  // with what was read.
  void drain(char* scratch) {
    while (open) {
      const ssize_t count = ::read(fd, scratch, kReadChunkBytes);
      if (count > 0) {
        capture.take(std::string_view(scratch, static_cast<std::size_t>(count)));
        if (static_cast<std::size_t>(count) < kReadChunkBytes) return;
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      open = false;
      capture.finish();
    }
  }
};

// Rung by the cancellation signal's watch; read by the poll.
class CancelBell {
 public:
  explicit CancelBell(const std::optional<CancellationToken>& token)
      : fd_(token ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1) {
    if (token && fd_.valid()) watch_.emplace(token->cancel_signal->watch([fd = fd_.get()] { ring(fd); }));
  }
  int fd() const { return fd_.get(); }
  void clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t ignored = ::read(fd_.get(), &count, sizeof count);
  }

 private:
  static void ring(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
  }
  OwnedFd fd_;
  std::optional<WakeSignal::Watch> watch_;  // dropped before the descriptor closes
};

int poll_timeout_ms(Clock::time_point deadline, bool check_exit_by_interval) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  left = std::max(left, std::chrono::milliseconds(0));
  if (check_exit_by_interval) left = std::min(left, kExitCheckInterval);
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
}

}  // namespace

CollectionOutcome RunningChild::collect(const CollectLimits& limits) {
  const Clock::time_point deadline = Clock::now() + limits.time_limit;
  StreamReader out{stdout_fd_.get(), StreamCapture(limits.output_cap, limits.redaction)};
  StreamReader err{stderr_fd_.get(), StreamCapture(limits.output_cap, limits.redaction)};
  const CancelBell bell(limits.cancellation);
  std::optional<Result<ExitStatus>> exit;
  std::array<char, kReadChunkBytes> scratch;
  auto cancelled = [&] { return limits.cancellation && limits.cancellation->is_cancelled(); };

  while (true) {
    if (cancelled()) {
      end_group();
      return CollectionOutcome{CollectionEnd::cancelled, std::nullopt};
    }
    std::array<pollfd, 4> watched{};
    nfds_t count = 0;
    auto watch = [&](int fd) -> pollfd* {
      if (fd < 0) return nullptr;
      watched[count] = pollfd{fd, POLLIN, 0};
      return &watched[count++];
    };
    const pollfd* out_ready = out.open ? watch(out.fd) : nullptr;
    const pollfd* err_ready = err.open ? watch(err.fd) : nullptr;
    const pollfd* exit_ready = exit ? nullptr : watch(exit_fd_.get());
    const pollfd* bell_ready = watch(bell.fd());
    const bool check_exit_by_interval = !exit && !exit_fd_.valid();
    if (::poll(watched.data(), count, poll_timeout_ms(deadline, check_exit_by_interval)) < 0 && errno != EINTR) {
      // Nothing to wait on any more is no reason to spin: let the time limit decide.
      std::this_thread::sleep_for(kExitCheckInterval);
    }
    if (out_ready && out_ready->revents != 0) out.drain(scratch.data());
    if (err_ready && err_ready->revents != 0) err.drain(scratch.data());
    if (bell_ready && bell_ready->revents != 0) bell.clear();
    if (!exit && (check_exit_by_interval || (exit_ready && exit_ready->revents != 0))) exit = poll_exit();
    if (!out.open && !err.open && exit) break;
    if (Clock::now() >= deadline) {
      end_group();
      return CollectionOutcome{CollectionEnd::elapsed, std::nullopt};
    }
  }
  // Whatever the child left running in its group goes with it.
  end_group();
  return CollectionOutcome{CollectionEnd::completed, CommandOutput{std::move(out.capture).result(),
                                                                   std::move(err.capture).result(), std::move(*exit)}};
}

}  // namespace tessarune
