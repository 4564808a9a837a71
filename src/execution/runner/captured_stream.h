#pragma once
// One output stream of a child as it is kept: the first bytes up to the cap, taken
// after redaction, and whether the stream had more. Bytes past the cap are dropped
// without being redacted; the buffer grows only with the output that arrives.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/output_redaction.h"

namespace tessarune {

struct CapturedStream {
  std::string bytes;
  bool truncated = false;
};

class StreamCapture {
 public:
  StreamCapture(std::size_t cap, const std::vector<SecretForm>& redaction);

  // The next bytes read from the stream.
  void take(std::string_view raw);
  // The stream ended (or could not be read any further).
  void finish();
  CapturedStream result() && { return std::move(kept_); }

 private:
  void keep(std::string_view redacted);

  std::size_t cap_;
  StreamRedactor redactor_;
  CapturedStream kept_;
  std::string settled_;  // scratch for the redactor's output
};

}  // namespace tessarune
