/*
 * Keeps the head of a stream after redaction: take feeds raw bytes to the redactor, finish
 * collects what it gives at the end, and both pass settled_ to keep, which cuts at the cap. finish
 * belongs after the last take and before result, which moves the bytes out.
 */
#include "execution/runner/captured_stream.h"

#include <algorithm>

namespace tessarune {
namespace {

constexpr std::size_t kInitialBufferBytes = 8192;

}  // namespace

StreamCapture::StreamCapture(std::size_t cap, const std::vector<SecretForm>& redaction)
    : cap_(cap), redactor_(redaction) {
  kept_.bytes.reserve(std::min(cap_, kInitialBufferBytes));
}

void StreamCapture::take(std::string_view raw) {
  if (raw.empty()) return;
  if (kept_.bytes.size() >= cap_) {
    // Full: whatever comes now lies past the cap.
    kept_.truncated = true;
    return;
  }
  settled_.clear();
  redactor_.feed(raw, settled_);
  keep(settled_);
}

void StreamCapture::finish() {
  settled_.clear();
  redactor_.finish(settled_);
  keep(settled_);
}

void StreamCapture::keep(std::string_view redacted) {
  std::string& bytes = kept_.bytes;
  // The kept size never exceeds cap_, so this subtraction cannot wrap.
  const std::size_t fits = std::min(redacted.size(), cap_ - bytes.size());
  if (fits < redacted.size()) kept_.truncated = true;
  if (bytes.size() + fits > bytes.capacity()) {
    // Grow as output arrives, but never past the cap.
    bytes.reserve(std::min(cap_, std::max(bytes.size() + fits, 2 * bytes.capacity())));
  }
  bytes.append(redacted.substr(0, fits));
}

}  // namespace tessarune
