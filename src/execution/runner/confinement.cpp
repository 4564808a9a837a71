/*
 * Fills in sandbox sizes left at 0 as shares of physical memory: with 16 GiB, /tmp gets 4 GiB,
 * home and /dev/shm 1 GiB each.
 */
#include "execution/runner/confinement.h"

#include <unistd.h>

namespace tessarune {
namespace {

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // Assumes 1 GiB when sysconf gives no usable number, so no default becomes 0.
  if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

SandboxSizes effective_sandbox_sizes(const SandboxSizes& sizes) {
  const std::uint64_t memory = physical_memory_bytes();
  return SandboxSizes{sizes.tmp != 0 ? sizes.tmp : memory / 4, sizes.home != 0 ? sizes.home : memory / 16,
                      sizes.shm != 0 ? sizes.shm : memory / 16};
}

}  // namespace tessarune
