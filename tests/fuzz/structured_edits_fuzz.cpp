// Fuzzes patch_file's structured edits and the line preview. The input is the file's
// text and then pairs of old and new texts, all separated by NUL bytes; the first
// byte of the input picks the expected occurrences of each edit. The edits must
// agree with a plain replacement loop, and the preview with the greedy walk done the
// slow way (scanning the remaining old lines), counts included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "mutation/diff_preview.h"
#include "mutation/structured_edits.h"

namespace {

using namespace tessarune;

std::vector<std::string_view> split_on_nul(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = input.find('\0');
    parts.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return parts;
    input.remove_prefix(end + 1);
  }
}

// The edits as a plain loop: count, check, replace left to right.
bool reference_edits(std::string text, const std::vector<StructuredEdit>& edits, std::string& out) {
  for (const StructuredEdit& edit : edits) {
    if (edit.old_text.empty()) return false;
    std::string next;
    std::size_t count = 0;
    std::size_t from = 0;
    for (std::size_t at = text.find(edit.old_text); at != std::string::npos;
         at = text.find(edit.old_text, at + edit.old_text.size())) {
      next += text.substr(from, at - from) + edit.new_text;
      from = at + edit.old_text.size();
      ++count;
    }
    next += text.substr(from);
    if (count == 0 || count != edit.expected_occurrences.value_or(1)) return false;
    text = std::move(next);
  }
  out = std::move(text);
  return true;
}

std::vector<std::string> reference_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

DiffPreview reference_preview(std::string_view old_text, std::string_view new_text) {
  const std::vector<std::string> a = reference_lines(old_text);
  const std::vector<std::string> b = reference_lines(new_text);
  std::vector<std::string> out;
  DiffPreview preview;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (out.size() == 500) {
      out.push_back("... [Diff truncated: exceeded 500 lines] ...");
      break;
    }
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      out.push_back("  " + a[i++]);
      ++j;
      continue;
    }
    bool later = false;
    for (std::size_t k = i; j < b.size() && k < a.size() && !later; ++k) later = a[k] == b[j];
    if (i < a.size() && (j >= b.size() || later)) {
      out.push_back("- " + a[i++]);
      ++preview.removed_lines;
    } else {
      out.push_back("+ " + b[j++]);
      ++preview.added_lines;
    }
  }
  for (std::size_t k = 0; k < out.size(); ++k) preview.text += (k ? "\n" : "") + out[k];
  return preview;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  const unsigned expected = data[0] % 4;
  const std::vector<std::string_view> parts =
      split_on_nul(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string_view content = parts[0];
  std::vector<StructuredEdit> edits;
  for (std::size_t k = 1; k + 1 < parts.size(); k += 2) {
    StructuredEdit edit{std::string(parts[k]), std::string(parts[k + 1]), std::nullopt};
    if (expected != 1) edit.expected_occurrences = expected;
    edits.push_back(std::move(edit));
  }

  Result<std::string> patched = apply_structured_edits(content, edits);
  std::string reference;
  if (patched.has_value() != reference_edits(std::string(content), edits, reference)) std::abort();
  if (patched && *patched != reference) std::abort();

  const std::string_view after = patched ? std::string_view(*patched) : std::string_view(parts.back());
  if (build_diff_preview(content, after) != reference_preview(content, after)) std::abort();
  return 0;
}
