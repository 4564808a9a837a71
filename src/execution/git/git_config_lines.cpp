/*
 * Splits the text of a git configuration file into directives and hands each one, with its
 * section, subsection and line number, to a judge supplied by the caller. The loop keeps the last
 * header seen as state, so a directive belongs to the nearest header above it. Headers, blanks and
 * comments never reach the judge. Lines that git could read differently from this parser fail
 * here, before any judging, and the first failure ends the walk with its line number added.
 */
#include "execution/git/git_config_lines.h"

#include <string>

#include "records/ascii_text.h"
#include "records/json/utf8.h"

namespace tessarune {
namespace {

std::string_view trim(std::string_view text) { return trim_unicode_white_space(text); }

// Takes off every `c` at both ends, not just one pair, so `""a""` becomes `a`.
std::string_view strip(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// A subsection that is present but empty, as in `[remote ""]`, stays distinct from none at all.
struct Header {
  std::string section;
  std::optional<std::string> subsection;
};

// The text between the brackets of a header line.
Header parse_header(std::string_view inner) {
  inner = trim(inner);
  Header header;
  std::string_view section = inner;
  // With a quote, all text from it on is the subsection: `remote "origin"` gives `remote` and
  // `origin`. Backslashes inside are kept as written.
  if (const std::size_t quote = inner.find('"'); quote != std::string_view::npos) {
    section = trim(inner.substr(0, quote));
    header.subsection = std::string(strip(trim(inner.substr(quote)), '"'));
  } else {
    // Without a quote, the first white space divides the two parts, so `remote origin` reads like
    // the quoted form. The step is a whole UTF-8 character because white space can be several
    // bytes long.
    for (std::size_t i = 0; i < inner.size(); i += utf8_character_length_at(inner, i)) {
      if (!unicode_white_space_at(inner, i)) continue;
      section = inner.substr(0, i);
      header.subsection = std::string(strip(trim(inner.substr(i)), '"'));
      break;
    }
  }
  header.section = ascii_lower(section);
  return header;
}

// Where git ends a header that begins the line: at the first "]" outside the quoted
// subsection (in which a backslash escapes the next character).
std::size_t git_header_end(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ']' && !quoted) {
      return i;
    }
  }
  return std::string_view::npos;
}

// git's own form of a key: a letter, then letters, digits and "-".
bool is_key_name(std::string_view key) {
  if (key.empty() || !is_ascii_letter(key.front())) return false;
  for (char c : key)
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

// A backslash at the end of a value (one not escaped by another) joins the next line
// to it in git's reading.
bool continues_on_next_line(std::string_view value) {
  std::size_t backslashes = 0;
  while (backslashes < value.size() && value[value.size() - 1 - backslashes] == '\\') ++backslashes;
  // Pairs of backslashes are escaped ones: two at the end close the value, one or three carry it
  // on.
  return backslashes % 2 == 1;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Result<void> parse_git_config_lines(std::string_view text, const GitConfigJudge& judge, std::string_view file) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  Header current;
  std::size_t number = 0;
  // `start` may equal the size: after "a\n" it is 2, and the empty last piece then ends the loop
  // without being counted as a line.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (last && line.empty()) break;  // the text ended with a line feed
    ++number;
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    auto at_line = [&](const std::string& error) { return fail(error + " at line " + std::to_string(number)); };
    if (line.front() == '[') {
      // In `[core]x` the bracket closes at 5 and the size is 7, so text follows and the line is
      // refused. A "]" inside a quoted subsection does not count as the end.
      const std::size_t close = git_header_end(line);
      if (close != std::string_view::npos && close + 1 < line.size())
        return at_line("SECURITY_BLOCKED: Section header '" + std::string(line) +
                       "' has text after its closing ']'");
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = parse_header(line.substr(1, line.size() - 2));
      continue;
    }
    // Only the first "=" divides the line, so `a = b=c` has the value `b=c`.
    std::string_view key = line;
    std::string_view value = "true";
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      key = trim(line.substr(0, equals));
      value = trim(line.substr(equals + 1));
    }
    // A line such as `[core` that never closes its bracket also ends here, since "[" cannot begin
    // a key.
    if (!is_key_name(key) || (equals != std::string_view::npos && continues_on_next_line(value)))
      return at_line("SECURITY_BLOCKED: Directive '" + std::string(line) + "'" +
                     (file.empty() ? std::string() : " in " + std::string(file)) +
                     " is not on the permitted Git config allowlist");
    std::optional<std::string_view> subsection;
    if (current.subsection) subsection = *current.subsection;
    // The views point into `text` and `current`, and the next header overwrites `current`, so a
    // judge must copy what it wants to keep.
    if (Result<void> judged = judge(GitConfigDirective{current.section, subsection, key, value, number}); !judged)
      return at_line(judged.error());
    if (last) break;
  }
  return {};
}

}  // namespace tessarune
