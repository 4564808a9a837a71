#pragma once
// Shared helpers of the record tests: reading outcomes as one comparable text.

#include <fstream>
#include <sstream>
#include <string>

#include "records/result.h"

namespace tessarune::test {

// "ok: " and the record written again, or "error: " and the reading error.
template <class T, class Write>
std::string read_outcome(const Result<T>& result, Write&& write) {
  if (!result) return "error: " + result.error();
  return "ok: " + write(*result);
}

inline std::string error_of(const std::string& text) { return "error: " + text; }

inline std::string read_source_file(const std::string& relative_path) {
  std::ifstream in(std::string(TESSARUNE_SOURCE_DIR) + "/" + relative_path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace tessarune::test
