// Fuzzes the classifier of command arguments: any bytes give one kind, never a
// crash, and the kinds keep their defining properties (an option begins with "-",
// a network URL with its scheme, a remote has a colon before any separator, a bare
// word holds no separator).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "execution/argument_kind.h"
#include "records/ascii_text.h"

namespace {

using namespace tessarune;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ArgumentKind kind = classify_argument(text);
  require((kind == ArgumentKind::option) == (!text.empty() && text.front() == '-'));
  switch (kind) {
    case ArgumentKind::network_url:
      require(starts_with_ascii_ignoring_case(text, "http://") || starts_with_ascii_ignoring_case(text, "https://") ||
              starts_with_ascii_ignoring_case(text, "ssh://") || starts_with_ascii_ignoring_case(text, "git://"));
      break;
    case ArgumentKind::scp_remote: {
      const std::size_t colon = text.find(':');
      require(colon != std::string_view::npos && colon > 0 && colon + 1 < text.size());
      require(text.substr(0, colon).find_first_of("/\\") == std::string_view::npos);
      break;
    }
    case ArgumentKind::bare_word:
      require(text.find_first_of("/\\") == std::string_view::npos && !text.starts_with('.'));
      break;
    case ArgumentKind::relative_path:
      require(text.find_first_of("/\\") != std::string_view::npos || text.starts_with('.'));
      break;
    case ArgumentKind::explicit_path:
    case ArgumentKind::option:
      break;
  }
  require(is_path_like(kind) == (kind == ArgumentKind::explicit_path || kind == ArgumentKind::relative_path));
  return 0;
}
