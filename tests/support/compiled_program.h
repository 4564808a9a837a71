#pragma once
// Small compiled programs made by a test from C source with the system's compiler:
// programs that are no script (the app starts a compiled program from its checked
// descriptor, and its argv[0] is its own), of the test's own content.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tessarune::testing {

// Compiles `source` into the program `output` (mode 0755); fails the test and
// answers false when that is not possible.
inline bool compile_c_program(const std::string& source, const std::filesystem::path& output) {
  if (!std::filesystem::exists("/usr/bin/cc")) {
    ADD_FAILURE() << "no C compiler at /usr/bin/cc";
    return false;
  }
  const std::filesystem::path file = output.string() + ".c";
  const std::filesystem::path errors = output.string() + ".errors";
  test::write_text(file, source);
  Result<ChildProcess> cc = ChildProcess::start({"/usr/bin/cc", "-O1", "-o", output.string(), file.string()},
                                                environment_with({}), errors.string());
  EXPECT_TRUE(cc) << cc.error();
  if (!cc) return false;
  const std::optional<int> status = cc->wait(std::chrono::seconds(60));
  EXPECT_EQ(status, 0) << test::read_text(errors);
  std::filesystem::remove(file);
  std::filesystem::remove(errors);
  if (status != 0) return false;
  std::filesystem::permissions(output, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  return true;
}

// A C string literal of `text` (bytes other than printable ASCII, quotes and
// backslashes as octal escapes).
inline std::string c_string_literal(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      literal += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      literal += escaped;
    }
  }
  return literal + "\"";
}

}  // namespace tessarune::testing
