#pragma once
// Making what was written to a file durable (fdatasync), behind a seam: tests may
// install a sync of their own to hold a sync back or make it fail.

#include <functional>

#include "records/result.h"

namespace tessarune {

// fdatasync of the open descriptor; a failure as "<what failed>: <system message>".
Result<void> sync_file_data(int fd);

// Replaces sync_file_data while it lives (tests only); restores the previous one after.
class ScopedFileSync {
 public:
  explicit ScopedFileSync(std::function<Result<void>(int fd)> sync);
  ~ScopedFileSync();
  ScopedFileSync(const ScopedFileSync&) = delete;
  ScopedFileSync& operator=(const ScopedFileSync&) = delete;

 private:
  std::function<Result<void>(int fd)> previous_;
};

}  // namespace tessarune
