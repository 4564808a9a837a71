#pragma once
// Redaction of known secret texts in a program's output. Each form of a secret (the
// token itself, its Base64, an authorization header made of it) is replaced by its
// marker: one pass per form, in list order, each over the result of the pass
// before, each replacing every non-overlapping occurrence from the start.
//
// The stream redactor gives the same result as the whole-text redaction while the
// output arrives in pieces, holding back only the bytes that may be the start of a
// form, so that output can be redacted before it is cut at its size limit: no
// prefix of a secret is ever left at the cut.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessarune {

struct SecretForm {
  std::string text;    // what must not be shown; an empty text is ignored
  std::string marker;  // what is shown instead; never empty
};

std::string redact_secret_forms(std::string_view text, const std::vector<SecretForm>& forms);

class StreamRedactor {
 public:
  explicit StreamRedactor(const std::vector<SecretForm>& forms);

  // Takes the next piece of the stream and appends to `out` what is settled.
  void feed(std::string_view piece, std::string& out);
  // The stream ended: appends what was held back.
  void finish(std::string& out);

 private:
  // One form: the bytes of its input that may still begin an occurrence.
  struct Stage {
    SecretForm form;
    std::string held;
  };
  // Runs `piece` through every stage; the last appends to `out`.
  void run(std::string_view piece, std::string& out, bool at_end);

  std::vector<Stage> stages_;
};

}  // namespace tessarune
