#pragma once
// Makes writes of regular files fail beyond a size, as a full disk would (and even
// for root, whom folder permissions do not stop), while the object lives.

#include <signal.h>
#include <sys/resource.h>

namespace tessarune::test {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &earlier_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a failed write instead of the signal
    rlimit limit = earlier_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &earlier_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit earlier_{};
  sighandler_t previous_handler_;
};

}  // namespace tessarune::test
