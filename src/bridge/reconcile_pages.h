#pragma once
// How the reconcile list is cut into "operation_reconcile" pages.

#include <cstddef>
#include <vector>

namespace tessarune {

inline constexpr std::size_t kReconcilePageSize = 100;

// Records [begin, end) of the list; `has_more` is true on every page but the last.
struct ReconcilePage {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool has_more = false;
};

// Consecutive pages of at most `page_size` records in list order; none for an empty list.
inline std::vector<ReconcilePage> reconcile_pages(std::size_t count, std::size_t page_size = kReconcilePageSize) {
  std::vector<ReconcilePage> pages;
  for (std::size_t begin = 0; begin < count; begin += page_size) {
    std::size_t end = begin + page_size < count ? begin + page_size : count;
    pages.push_back({begin, end, end < count});
  }
  return pages;
}

}  // namespace tessarune
