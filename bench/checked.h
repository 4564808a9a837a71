#pragma once
// The benchmarks' setup and steps stop at the first failure, with its text.

#include <stdexcept>
#include <utility>

#include "records/result.h"

namespace tessarune::bench {

template <class T>
T checked(Result<T> result) {
  if (!result) throw std::runtime_error(result.error());
  return std::move(*result);
}

}  // namespace tessarune::bench
