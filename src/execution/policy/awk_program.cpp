#include "execution/policy/awk_program.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>

#include "execution/option_scan.h"
#include "execution/policy_refusals.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

using V = OptionValue;

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_part(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Reads awk tokens, remembering whether the last one ends an operand (after which
// "/" divides) or not (after which "/" opens a regular expression).
class AwkReader {
 public:
  explicit AwkReader(std::string_view text) : text_(text) {}

  // False when the text cannot be read, when it runs commands, or when it opens a
  // file whose name it computes.
  bool judge() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else if (c == '\n' || c == ';' || c == '{' || c == '}' || c == ',') {
        ++at_;
        operand_ended_ = false;
        if (c != ',') in_print_ = false;
      } else if (c == '>' && in_print_ && depth_ == print_depth_) {
        // print's and printf's output to a file ("print > f", ">> f").
        ++at_;
        if (at_ < text_.size() && text_[at_] == '>') ++at_;
        if (!read_file_name(true)) return false;
        in_print_ = false;
      } else if (c == '\\' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') {
        at_ += 2;
      } else if (c == '#') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (c == '"') {
        if (!skip_quoted('"')) return false;
        operand_ended_ = true;
      } else if (c == '/' && !operand_ended_) {
        if (!skip_quoted('/')) return false;
        operand_ended_ = true;
      } else if (is_name_start(c)) {
        if (!read_name()) return false;
      } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
        while (at_ < text_.size() && (is_name_part(text_[at_]) || text_[at_] == '.')) ++at_;
        operand_ended_ = true;
      } else if (c == '|') {
        // "||" is "or"; a single "|" (and gawk's "|&") connects to a command.
        if (at_ + 1 >= text_.size() || text_[at_ + 1] != '|') return false;
        at_ += 2;
        operand_ended_ = false;
      } else if (c == '@') {
        return false;
      } else {
        read_operator();
      }
    }
    return true;
  }

  // The names of the files the text opens, written out as strings.
  const std::vector<std::string>& files() const { return files_; }

 private:
  // A string or a regular expression, from its opening character to its closing
  // one; in a regular expression a bracket expression may hold the delimiter.
  bool skip_quoted(char close) {
    ++at_;
    bool in_brackets = false;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '\n') return false;
      if (c == '\\') {
        at_ += 2;
        continue;
      }
      ++at_;
      if (close == '/' && c == '[' && !in_brackets) {
        in_brackets = true;
        if (at_ < text_.size() && text_[at_] == '^') ++at_;
        if (at_ < text_.size() && text_[at_] == ']') ++at_;
        continue;
      }
      if (in_brackets) {
        if (c == ']') in_brackets = false;
        continue;
      }
      if (c == close) return true;
    }
    return false;
  }

  bool read_name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_name_part(text_[at_])) ++at_;
    const std::string_view name = text_.substr(start, at_ - start);
    if (name == "system") return false;
    if (name == "print" || name == "printf") {
      in_print_ = true;
      print_depth_ = depth_;
    }
    if (name == "getline" && !read_getline_input()) return false;
    // After these words an expression begins, so "/" opens a regular expression.
    operand_ended_ = !is_one_of(name, {"print", "printf", "return", "case", "in", "if", "while", "do", "else", "for",
                                       "getline", "BEGIN", "END", "BEGINFILE", "ENDFILE"});
    return true;
  }

  void skip_blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }

  // After "getline" and its variable, "< file" names the file it reads.
  bool read_getline_input() {
    const std::size_t after_getline = at_;
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == '$') {
      ++at_;
      while (at_ < text_.size() && is_name_part(text_[at_])) ++at_;
    } else if (at_ < text_.size() && is_name_start(text_[at_])) {
      while (at_ < text_.size() && is_name_part(text_[at_])) ++at_;
      if (at_ < text_.size() && text_[at_] == '[' && !skip_subscript()) return false;
    }
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == '<') {
      ++at_;
      return read_file_name(false);
    }
    at_ = after_getline;
    return true;
  }

  bool skip_subscript() {
    for (int depth = 0; at_ < text_.size(); ++at_) {
      if (text_[at_] == '[') ++depth;
      if (text_[at_] == ']' && --depth == 0) {
        ++at_;
        return true;
      }
      if (text_[at_] == '"' || text_[at_] == '\n') return false;
    }
    return false;
  }

  // The file of a redirection: a string without escapes. An output's name is the
  // whole expression up to the statement's end ("print > \"a\" b" writes to a file
  // named by the two joined); an input's binds to the string alone.
  bool read_file_name(bool to_statement_end) {
    skip_blanks();
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const std::size_t start = ++at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\' || text_[at_] == '\n') return false;
      ++at_;
    }
    if (at_ >= text_.size()) return false;
    std::string name(text_.substr(start, at_ - start));
    ++at_;
    if (to_statement_end) {
      skip_blanks();
      if (at_ < text_.size() && std::string_view(";\n}#").find(text_[at_]) == std::string_view::npos) return false;
    }
    // The standard streams are no files.
    if (!is_one_of(name, {"-", "/dev/stdin", "/dev/stdout", "/dev/stderr"})) files_.push_back(std::move(name));
    operand_ended_ = true;
    return true;
  }

  void read_operator() {
    const char c = text_[at_++];
    if (c == '(') ++depth_;
    if (c == ')') --depth_;
    // "x++ / 2" divides; after any other operator an expression begins.
    if ((c == '+' || c == '-') && at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return;
    }
    operand_ended_ = c == ')' || c == ']' || c == '$';
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool operand_ended_ = false;
  // Inside a print or printf statement, whose ">" at its own depth of parentheses
  // sends the output to a file.
  bool in_print_ = false;
  int depth_ = 0;
  int print_depth_ = 0;
  std::vector<std::string> files_;
};

// The options of mawk and gawk together; what one of them lacks, it refuses itself.
constexpr std::array kAwkLong = {
    LongOption{"assign", V::required},      LongOption{"field-separator", V::required},
    LongOption{"file", V::required},        LongOption{"exec", V::required},
    LongOption{"include", V::required},     LongOption{"load", V::required},
    LongOption{"source", V::required},      LongOption{"characters-as-bytes"},
    LongOption{"traditional"},              LongOption{"copyright"},
    LongOption{"dump-variables", V::optional}, LongOption{"debug", V::optional},
    LongOption{"gen-pot"},                  LongOption{"help"},
    LongOption{"lint", V::optional},        LongOption{"bignum"},
    LongOption{"use-lc-numeric"},           LongOption{"non-decimal-data"},
    LongOption{"optimize"},                 LongOption{"no-optimize"},
    LongOption{"posix"},                    LongOption{"profile", V::optional},
    LongOption{"pretty-print", V::optional}, LongOption{"re-interval"},
    LongOption{"sandbox"},                  LongOption{"lint-old"},
    LongOption{"version"},                  LongOption{"csv"},
    // mawk's, given as "-W name".
    LongOption{"dump"},                     LongOption{"interactive"},
    LongOption{"random", V::required},      LongOption{"sprintf", V::required},
    LongOption{"posix_space"},              LongOption{"usage"}};

constexpr OptionGrammar kAwkGrammar{"bcCgMnNOPrsStVh", "FfvWeEil", "dDLop", kAwkLong};

struct AwkSources {
  std::vector<std::string> texts;  // program texts given on the command line
  bool program_file = false;       // a program read from a file
};

// One option's part in the program: text, a file, or an extension (refused).
Result<void> add_source(std::string_view name, const std::optional<std::string>& value, AwkSources& sources) {
  if (name == "l" || name == "load") return fail(std::string(kInlineCodeError));
  if (is_one_of(name, {"f", "E", "file", "exec", "include", "i"})) sources.program_file = true;
  if ((name == "e" || name == "source") && value) sources.texts.push_back(*value);
  if (name == "W" && value) {
    // "-W name[=value]" is "--name[=value]" (gawk) or mawk's own option.
    const std::string_view written = std::string_view(*value).substr(0, value->find('='));
    const LongOption* option = find_long_option(kAwkLong, written);
    if (option == nullptr) return fail(forbidden_flag_error("-W" + *value));
    const std::size_t equals = value->find('=');
    const std::optional<std::string> inner =
        equals == std::string::npos ? std::nullopt : std::optional<std::string>(value->substr(equals + 1));
    // mawk's "-W exec file" reads the program from the next argument.
    if (option->name == "exec") sources.program_file = true;
    return add_source(option->name, inner, sources);
  }
  return {};
}

}  // namespace

bool awk_program_runs_commands(std::string_view program) { return !AwkReader(program).judge(); }

std::vector<std::string> awk_program_files(std::string_view program) {
  AwkReader reader(program);
  if (!reader.judge()) return {};
  return reader.files();
}

Result<std::vector<std::string>> awk_program_texts(const std::vector<std::string>& args) {
  const OptionScan scan = TRY(scan_options(kAwkGrammar, args));
  AwkSources sources;
  for (const ScannedOption& option : scan.options) TRY_STATUS(add_source(option.name, option.value, sources));
  if (sources.texts.empty() && !sources.program_file && !scan.operands.empty())
    sources.texts.push_back(args[scan.operands.front()]);
  return std::move(sources.texts);
}

Result<void> check_awk_arguments(const std::vector<std::string>& args) {
  for (const std::string& text : TRY(awk_program_texts(args)))
    if (awk_program_runs_commands(text)) return fail(std::string(kInlineCodeError));
  return {};
}

}  // namespace tessarune
