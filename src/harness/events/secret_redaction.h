#pragma once
// The harness's one rule for removing credentials from free text before it is
// stored (journal summaries and notes, task and checkpoint texts; the memory and
// context stores apply the same pass). A credential is found by one of eighteen
// fixed markers (token prefixes, lower-case name= assignments, the capitalised
// Bearer and Basic schemes); the marker and its value, up to the first white space,
// quote, apostrophe, comma, semicolon or ampersand, become "[REDACTED]". Before the
// markers, a private key block becomes "[REDACTED]" whole, and the forms of the
// user's GitHub token, once this process knows it, their own markers.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessarune {

inline constexpr std::string_view kRedactedText = "[REDACTED]";

struct RedactedText {
  std::string text;
  // True when at least one credential was replaced; shortening alone never sets it.
  bool applied = false;
};

// Only the marker pass: no length cap.
RedactedText redact_credential_markers(std::string_view text);

// The marker pass, then the cap for stored texts: a result of more than 1000 bytes
// keeps its first 997 characters followed by "..." (one of 997 characters or fewer
// stays whole, so that a second pass changes nothing).
RedactedText redact_secrets(std::string_view text);

// The texts an agent hands to tasks and checkpoints: redact_secrets, then a result of
// more than `limit` characters keeps its first `limit` - 3 characters followed by
// "...". Characters are Unicode scalar values (never split); for ASCII text they are
// bytes. Counting characters rather than bytes means a cut text always loses text in
// exchange for its "...", and applying the sanitiser twice changes nothing.
std::string sanitize_task_text(std::string_view text, std::size_t limit);

// `text` cut to at most `limit` characters: the first `limit` - 3 and "..." when longer.
std::string cut_to_characters(std::string text, std::size_t limit);

}  // namespace tessarune
