// The wait for a running child: both pipes, the reaper's report of the program's
// exit and the cancellation are watched together in one poll, so no stream is
// starved by the other and a cancel (or the application's quit) wakes the wait at
// once.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>

#include "execution/runner/process_runner.h"
#include "platform/runtime/application_quit.h"

namespace tessarune {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunkBytes = 8192;
// A poll that fails is not tried again at once.
constexpr std::chrono::milliseconds kPollRetryPause{10};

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
      finish();
    }
  }
  // No more is read, whether or not the stream has ended.
  void finish() {
    if (!open) return;
    open = false;
    capture.finish();
  }
};

// Rung by the watches of the operation's cancel and of the application's quit;
// read by the poll.
class CancelBell {
 public:
  explicit CancelBell(const std::optional<CancellationToken>& token)
      : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_.valid()) return;
    if (token) operation_watch_.emplace(token->cancel_signal->watch([fd = fd_.get()] { ring(fd); }));
    quit_watch_.emplace(application_quit().cancel_signal->watch([fd = fd_.get()] { ring(fd); }));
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
  // Dropped before the descriptor closes.
  std::optional<WakeSignal::Watch> operation_watch_;
  std::optional<WakeSignal::Watch> quit_watch_;
};

int poll_timeout_ms(Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  left = std::max(left, std::chrono::milliseconds(0));
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
}

}  // namespace

CollectionOutcome RunningChild::collect(const CollectLimits& limits) {
  const Clock::time_point deadline = Clock::now() + limits.time_limit;
  StreamReader out{stdout_fd_.get(), StreamCapture(limits.output_cap, limits.redaction)};
  StreamReader err{stderr_fd_.get(), StreamCapture(limits.output_cap, limits.redaction)};
  const CancelBell bell(limits.cancellation);
  std::optional<Result<ExitStatus>> exit;
  // Set once the program has exited: the time limit no longer applies, only the grace.
  Clock::time_point drained_by;
  std::array<char, kReadChunkBytes> scratch;
  auto cancelled = [&] {
    return (limits.cancellation && limits.cancellation->is_cancelled()) || application_quit().is_cancelled();
  };

  while (true) {
    if (cancelled()) {
      end_run();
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
    const pollfd* exit_ready = exit ? nullptr : watch(report_fd_.get());
    const pollfd* bell_ready = watch(bell.fd());
    if (::poll(watched.data(), count, poll_timeout_ms(exit ? drained_by : deadline)) < 0 && errno != EINTR) {
      // Nothing to wait on any more is no reason to spin: let the time limit decide.
      std::this_thread::sleep_for(kPollRetryPause);
    }
    if (out_ready && out_ready->revents != 0) out.drain(scratch.data());
    if (err_ready && err_ready->revents != 0) err.drain(scratch.data());
    if (bell_ready && bell_ready->revents != 0) bell.clear();
    if (exit_ready && exit_ready->revents != 0) {
      exit = read_exit_report();
      drained_by = Clock::now() + kDrainAfterExit;
    }
    if (!out.open && !err.open && exit) break;
    // What the program started may keep its streams open: its answer is what came
    // by the end of the grace.
    if (exit && Clock::now() >= drained_by) break;
    if (!exit && Clock::now() >= deadline) {
      end_run();
      return CollectionOutcome{CollectionEnd::elapsed, std::nullopt};
    }
  }
  // Whatever the program left running goes with it.
  end_run();
  out.finish();
  err.finish();
  return CollectionOutcome{CollectionEnd::completed, CommandOutput{std::move(out.capture).result(),
                                                                   std::move(err.capture).result(), std::move(*exit)}};
}

}  // namespace tessarune
