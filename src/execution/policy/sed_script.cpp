/*
 * Decides whether a sed call is refused by parsing its script without running it.
 * check_sed_arguments has sed_script_of take the script from the options or operands, then gives
 * it to a SedReader, whose judge() walks the text once: separators, addresses, any "!", one
 * command with its arguments, then what may follow it. The helpers share the cursor at_ and leave
 * it just past what they consumed, so they have to be called in the order of sed's grammar. File
 * names met on the way gather in files_ and count only when judge() accepts the whole script.
 */
#include "execution/policy/sed_script.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "execution/option_scan.h"
#include "execution/policy_refusals.h"

namespace tessarune {
namespace {

using V = OptionValue;

// Reads a GNU sed script; judge() is false when it cannot be read or runs commands.
class SedReader {
 public:
  // Keeps a view, so the script must outlive the reader. The cursor is not rewound, so a reader
  // serves one judge() call.
  explicit SedReader(std::string_view text) : text_(text) {}

  // An empty script is accepted. In "1,3s/a/b/w out" the addresses take "1,3", the command is "s",
  // and its "w" flag records "out".
  bool judge() {
    for (;;) {
      skip_separators();
      if (done()) return true;
      if (!read_addresses()) return false;
      skip_blanks();
      while (!done() && peek() == '!') {
        ++at_;
        skip_blanks();
      }
      // An address with no command after it, such as "5" alone, cannot be read.
      if (done()) return false;
      const char command = text_[at_++];
      if (!read_command(command)) return false;
      // A block's commands may follow its "{" at once; any other command ends here.
      if (command == '{') continue;
      skip_blanks();
      // "}" and "#" are only looked at here; the next round reads them as commands of their own.
      // So "{p}" passes, while "pq" is refused.
      if (!done() && peek() != ';' && peek() != '\n' && peek() != '}' && peek() != '#') return false;
    }
  }

  // The names of the files the script reads and writes.
  const std::vector<std::string>& files() const { return files_; }

 private:
  bool done() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }
  void skip_blanks() {
    while (!done() && (peek() == ' ' || peek() == '\t')) ++at_;
  }
  void skip_separators() {
    while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == ';')) ++at_;
  }
  void skip_digits() {
    while (!done() && std::isdigit(static_cast<unsigned char>(peek()))) ++at_;
  }
  void skip_to_line_end() {
    while (!done() && peek() != '\n') ++at_;
  }

  // Up to the unescaped delimiter, which is consumed; false when the text ends first.
  bool skip_delimited(char delimiter) {
    // A backslash takes the next character with it: in "a\/b/" the first slash is passed over and
    // the last one ends the part.
    while (!done()) {
      const char c = text_[at_++];
      if (c == '\\') {
        if (done()) return false;
        ++at_;
      } else if (c == delimiter) {
        return true;
      }
    }
    return false;
  }

  // An address is optional: when the next character starts none, nothing is consumed and the
  // result is still true. False means a regular expression left open.
  bool read_address() {
    if (done()) return true;
    const char c = peek();
    if (std::isdigit(static_cast<unsigned char>(c))) {
      skip_digits();
      if (!done() && peek() == '~') {
        ++at_;
        skip_digits();
      }
      return true;
    }
    if (c == '$') {
      ++at_;
      return true;
    }
    if (c == '/' || c == '\\') {
      ++at_;
      char delimiter = '/';
      // In "\%a/b%" the delimiter is "%", so it has to be read before the search for the end, and
      // the slash is ordinary text.
      if (c == '\\') {
        if (done()) return false;
        delimiter = text_[at_++];
      }
      if (!skip_delimited(delimiter)) return false;
      while (!done() && (peek() == 'I' || peek() == 'M')) ++at_;
    }
    return true;
  }

  bool read_addresses() {
    if (!read_address()) return false;
    skip_blanks();
    if (done() || peek() != ',') return true;
    ++at_;
    skip_blanks();
    // The second address may be relative to the first, as in "/x/,+2d".
    if (!done() && (peek() == '+' || peek() == '~')) {
      ++at_;
      skip_digits();
      return true;
    }
    return read_address();
  }

  // Text after a, i, c: to the end of the line, a backslash joining the next one.
  void skip_text() {
    // A backslash before a line feed steps over both, so after "a\" a next line "e ls" is text and
    // not the "e" command.
    while (!done() && peek() != '\n') {
      if (peek() == '\\') ++at_;
      if (!done()) ++at_;
    }
  }

  // A label, or a number's digits: up to a blank, ";" or the line's end.
  void skip_word() {
    skip_blanks();
    while (!done() && peek() != ';' && peek() != '\n' && peek() != ' ' && peek() != '\t' && peek() != '}') ++at_;
  }

  bool read_substitution() {
    if (done() || peek() == '\n' || peek() == '\\') return false;
    const char delimiter = text_[at_++];
    if (!skip_delimited(delimiter) || !skip_delimited(delimiter)) return false;
    while (!done()) {
      const char flag = peek();
      // In "s/e/x/e" both delimited parts are already passed, so only the last "e" reaches this
      // test.
      if (flag == 'e') return false;
      if (flag == 'w') {
        ++at_;
        read_file_name("/dev/stdout");
        return true;
      }
      if (flag == 'g' || flag == 'p' || flag == 'i' || flag == 'I' || flag == 'm' || flag == 'M' ||
          std::isdigit(static_cast<unsigned char>(flag))) {
        ++at_;
        continue;
      }
      // A character that is no flag is left for judge(), which decides whether it may follow a
      // command.
      return true;
    }
    return true;
  }

  // Consumes the arguments of a command whose letter judge() has already taken. A letter not
  // listed makes the whole script unreadable.
  bool read_command(char command) {
    switch (command) {
      case 'e': return false;
      case '{': case '}': case '=': case 'd': case 'D': case 'F': case 'g': case 'G': case 'h': case 'H':
      case 'n': case 'N': case 'p': case 'P': case 'x': case 'z':
        return true;
      case 'l': case 'L': case 'q': case 'Q':
        skip_blanks();
        skip_digits();
        return true;
      case ':': case 'b': case 't': case 'T': case 'v':
        skip_word();
        return true;
      case 'a': case 'i': case 'c':
        skip_text();
        return true;
      case 'r': case 'R':
        read_file_name("/dev/stdin");
        return true;
      case 'w': case 'W':
        read_file_name("/dev/stdout");
        return true;
      case '#':
        skip_to_line_end();
        return true;
      case 's':
        return read_substitution();
      case 'y': {
        if (done() || peek() == '\n' || peek() == '\\') return false;
        const char delimiter = text_[at_++];
        return skip_delimited(delimiter) && skip_delimited(delimiter);
      }
      default:
        return false;
    }
  }

  // A file name: from the first non-blank to the line's end, as written. sed reads
  // "/dev/stdin" and writes "/dev/stdout" and "/dev/stderr" as its streams.
  void read_file_name(std::string_view stream) {
    // ";" and "}" do not end a name: "w out;p" records "out;p" and holds no "p" command.
    skip_blanks();
    const std::size_t start = at_;
    skip_to_line_end();
    const std::string_view name = text_.substr(start, at_ - start);
    if (!name.empty() && name != stream && name != "/dev/stderr") files_.emplace_back(name);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::vector<std::string> files_;
};

// Which options take a value decides which argument is the first operand, and so the script: in
// "-l 5 p" the 5 belongs to -l and "p" is the script.
constexpr std::array kSedLong = {
    LongOption{"quiet"},       LongOption{"silent"},          LongOption{"debug"},
    LongOption{"expression", V::required}, LongOption{"file", V::required}, LongOption{"follow-symlinks"},
    LongOption{"in-place", V::optional},   LongOption{"line-length", V::required}, LongOption{"posix"},
    LongOption{"regexp-extended"}, LongOption{"separate"},     LongOption{"sandbox"},
    LongOption{"unbuffered"},  LongOption{"null-data"},       LongOption{"zero-terminated"},
    LongOption{"binary"},      LongOption{"help"},            LongOption{"version"}};

// GNU sed reads options anywhere among its operands.
constexpr OptionGrammar kSedGrammar{"nrsuzEb", "efl", "i", kSedLong, true};

}  // namespace

bool sed_script_runs_commands(std::string_view script) { return !SedReader(script).judge(); }

std::vector<std::string> sed_script_files(std::string_view script) {
  SedReader reader(script);
  // Names gathered before a refusal are dropped, so an empty list can mean a refused script as
  // well as one that names no file.
  if (!reader.judge()) return {};
  return reader.files();
}

Result<std::optional<std::string>> sed_script_of(const std::vector<std::string>& args) {
  const OptionScan scan = TRY(scan_options(kSedGrammar, args));
  // sed joins its -e scripts with line feeds into one script, in their order.
  std::string script;
  // Kept apart from the text because an empty -e still counts: "-e '' -e p" gives a line feed and
  // then "p".
  bool given = false;
  for (const ScannedOption& option : scan.options) {
    if ((option.name != "e" && option.name != "expression") || !option.value) continue;
    if (given) script += '\n';
    script += *option.value;
    given = true;
  }
  // With -f the first operand is an input file, not the script.
  const bool script_file = scan.has("f") || scan.has("file");
  if (!given && !script_file && !scan.operands.empty()) {
    script = args[scan.operands.front()];
    given = true;
  }
  if (!given) return std::optional<std::string>();
  return std::optional<std::string>(std::move(script));
}

Result<void> check_sed_arguments(const std::vector<std::string>& args) {
  const std::optional<std::string> script = TRY(sed_script_of(args));
  if (script && sed_script_runs_commands(*script)) return fail(std::string(kInlineCodeError));
  return {};
}

}  // namespace tessarune
