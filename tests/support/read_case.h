#pragma once
// Table-driven reading tests: each case is an input text and either the record it
// reads as or the exact error text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/result.h"

namespace tessarune {

// "read" on success, otherwise the error text: one comparable outcome.
template <class T>
std::string read_outcome(const Result<T>& result) {
  return result ? std::string("read") : result.error();
}

template <class T>
struct ReadCase {
  std::string text;
  std::optional<T> read;  // the record expected, or
  std::string error;      // the error expected when there is none
};

template <class T, class Read>
void expect_read_cases(const std::vector<ReadCase<T>>& cases, Read read) {
  for (const auto& c : cases) {
    auto result = read(c.text);
    if (c.read) {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      EXPECT_EQ(*result, *c.read) << c.text;
    } else {
      EXPECT_EQ(read_outcome(result), c.error) << c.text;
    }
  }
}

}  // namespace tessarune
