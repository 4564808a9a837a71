#pragma once
// How a text from the agent (an argument, a path, a name) is shown to the user where
// the user judges it: in an approval request and in the activity entries about it.
// Control characters and Unicode format characters (general category Cf: the
// bidirectional overrides and isolates, the zero-width characters, the byte order
// mark, ...) change how a text reads without showing themselves, so that
// "report<U+202E>fdp.sh" reads as "reporths.pdf": a text that holds one is shown in
// double quotes with each of them escaped as \u{...} (and quotes and backslashes
// escaped), so that what the user reads is what runs or is written. Any other
// text is shown as it is.

#include <filesystem>
#include <string>
#include <string_view>

namespace tessarune {

// A control character (U+0000 to U+001F, U+007F to U+009F) or a format character.
bool is_hidden_character(char32_t c);

// The text in double quotes with backslash escapes for quotes, backslashes and hidden
// characters ("\n", "\r", "\t", "\0", else "\u{202e}").
std::string quoted_text(std::string_view text);

// `text` as it is, or quoted when it holds a hidden character.
std::string shown_text(std::string_view text);

// The path's display text (invalid UTF-8 as U+FFFD), quoted when it holds a hidden
// character.
std::string shown_path_text(const std::filesystem::path& path);

}  // namespace tessarune
