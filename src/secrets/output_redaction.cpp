#include "secrets/output_redaction.h"

namespace tessarune {
namespace {

// Replaces the occurrences of `form` in `input` and appends the result to `out`;
// when `hold_tail` is set, the last bytes that may begin an occurrence not yet
// complete are answered instead of being written.
std::string replace_occurrences(std::string_view input, const SecretForm& form, std::string& out, bool hold_tail) {
  const std::string_view text = form.text;
  std::size_t position = 0;
  for (std::size_t found = input.find(text); found != std::string_view::npos; found = input.find(text, position)) {
    out.append(input.substr(position, found - position)).append(form.marker);
    position = found + text.size();
  }
  std::size_t settled = input.size();
  if (hold_tail) {
    // An occurrence that starts among the last size-1 bytes may go on in the next piece.
    const std::size_t may_begin = text.size() - 1;
    settled = input.size() - position > may_begin ? input.size() - may_begin : position;
  }
  out.append(input.substr(position, settled - position));
  return std::string(input.substr(settled));
}

}  // namespace

std::string redact_secret_forms(std::string_view text, const std::vector<SecretForm>& forms) {
  std::string current(text);
  for (const SecretForm& form : forms) {
    if (form.text.empty()) continue;
    std::string next;
    next.reserve(current.size());
    replace_occurrences(current, form, next, false);
    current = std::move(next);
  }
  return current;
}

StreamRedactor::StreamRedactor(const std::vector<SecretForm>& forms) {
  for (const SecretForm& form : forms) {
    if (!form.text.empty()) stages_.push_back(Stage{form, {}});
  }
}

void StreamRedactor::feed(std::string_view piece, std::string& out) { run(piece, out, false); }

void StreamRedactor::finish(std::string& out) { run({}, out, true); }

void StreamRedactor::run(std::string_view piece, std::string& out, bool at_end) {
  std::string input;
  for (Stage& stage : stages_) {
    std::string joined = std::move(stage.held);
    joined.append(piece.data(), piece.size());
    std::string settled;
    settled.reserve(joined.size());
    stage.held = replace_occurrences(joined, stage.form, settled, !at_end);
    input = std::move(settled);
    piece = input;
  }
  out.append(piece);
}

}  // namespace tessarune
