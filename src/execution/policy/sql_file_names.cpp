/*
 * Collects the files an SQL text names in readfile, writefile, fsdir, ATTACH and VACUUM INTO, and
 * fails when such a name is not a plain string literal. tokens_of first splits the text, dropping
 * blanks and comments and setting strings apart from bare words, so that a keyword inside a string
 * or comment is not matched. FileNames then walks the tokens and has take_literal check each such
 * argument and add it to names_.
 */
#include "execution/policy/sql_file_names.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>

#include "execution/policy_refusals.h"
#include "records/ascii_text.h"
#include "records/one_of.h"

namespace tessarune {
namespace {

// Single quotes make a string; double quotes, backticks and brackets make a name, which
// take_literal refuses. So ATTACH "a.db" AS x fails, while ATTACH 'a.db' AS x gives a.db.
enum class TokenKind : std::uint8_t { word, string, name, other };

struct Token {
  TokenKind kind = TokenKind::other;
  std::string text;  // a word in lower case, a string's value, or the character
};

bool is_sql_name_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The tokens up to the text's end, or up to a string, name or comment that does not
// close (SQLite refuses the statement that holds it).
std::vector<Token> tokens_of(std::string_view text) {
  std::vector<Token> tokens;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else if (text.substr(at).starts_with("--")) {
      at = std::min(text.find('\n', at), text.size());
    } else if (text.substr(at).starts_with("/*")) {
      const std::size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) break;
      at = end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::string value;
      std::size_t end = at + 1;
      bool closed = false;
      while (end < text.size()) {
        if (text[end] == close) {
          // A doubled quote stands for one.
          if (close != ']' && end + 1 < text.size() && text[end + 1] == close) {
            value += close;
            end += 2;
            continue;
          }
          closed = true;
          break;
        }
        value += text[end++];
      }
      // An unfinished string leaves no token: "attach 'a.db" ends with the word attach, and
      // take_literal then fails for want of a string.
      if (!closed) break;
      tokens.push_back({c == '\'' ? TokenKind::string : TokenKind::name, std::move(value)});
      at = end + 1;
    } else if (is_sql_name_character(c)) {
      const std::size_t start = at;
      while (at < text.size() && is_sql_name_character(text[at])) ++at;
      tokens.push_back({TokenKind::word, ascii_lower(text.substr(start, at - start))});
    } else {
      tokens.push_back({TokenKind::other, std::string(1, c)});
      ++at;
    }
  }
  return tokens;
}

class FileNames {
 public:
  explicit FileNames(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Moves the names out, so it can be called once per object.
  Result<std::vector<std::string>> read() {
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const Token& token = tokens_[i];
      if (token.kind != TokenKind::word) continue;
      // The loop still visits the later arguments, so writefile('a', readfile('b')) gives both a
      // and b.
      if (is_one_of(token.text, {"readfile", "writefile", "fsdir"}) && is_other(i + 1, "(")) {
        TRY_STATUS(take_literal(i + 2, {",", ")"}));
      } else if (token.text == "attach") {
        const std::size_t name = is_word(i + 1, "database") ? i + 2 : i + 1;
        TRY_STATUS(take_literal(name, {}, "as"));
      } else if (token.text == "vacuum") {
        // A schema may stand before INTO: in "vacuum main into 'b.db'" the step passes "main". A
        // plain "vacuum;" names no file and is accepted.
        std::size_t into = i + 1;
        if (into < tokens_.size() && !is_word(into, "into") && !is_other(into, ";")) ++into;
        if (is_word(into, "into")) TRY_STATUS(take_literal(into + 1, {";"}, "", true));
      }
    }
    return std::move(names_);
  }

 private:
  // The bounds check here and in is_word lets callers ask about positions past the last token.
  bool is_other(std::size_t i, std::string_view text) const {
    return i < tokens_.size() && tokens_[i].kind == TokenKind::other && tokens_[i].text == text;
  }
  bool is_word(std::size_t i, std::string_view text) const {
    return i < tokens_.size() && tokens_[i].kind == TokenKind::word && tokens_[i].text == text;
  }

  // The string at `i`, which must be followed by one of `then` (a character), by the
  // word `then_word`, or (`may_end`) by the text's end.
  Result<void> take_literal(std::size_t i, std::initializer_list<std::string_view> then, std::string_view then_word = "",
                            bool may_end = false) {
    if (i >= tokens_.size() || tokens_[i].kind != TokenKind::string) return fail(std::string(kInlineCodeError));
    // A literal may be only the start of an expression: in readfile('a' || x) the next token is
    // "|", so the text is refused instead of listing a.
    bool followed = (may_end && i + 1 == tokens_.size()) || (!then_word.empty() && is_word(i + 1, then_word));
    for (std::string_view character : then) followed = followed || is_other(i + 1, character);
    if (!followed) return fail(std::string(kInlineCodeError));
    const std::string& name = tokens_[i].text;
    // A URI names its file with options of its own.
    if (starts_with_ascii_ignoring_case(name, "file:")) return fail(std::string(kInlineCodeError));
    if (!name.empty() && name != ":memory:") names_.push_back(name);
    return {};
  }

  std::vector<Token> tokens_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::vector<std::string>> sql_file_names(std::string_view text) { return FileNames(tokens_of(text)).read(); }

}  // namespace tessarune
