/*
 * Judges a refspec by its size and characters alone, without asking whether the ref it names
 * exists.
 */
#include "execution/git/git_refspec.h"

#include "execution/name_characters.h"

namespace tessarune {

bool is_safe_git_refspec(std::string_view text) {
  if (text.empty() || text.size() > 256 || text.front() == '-') return false;
  if (text.find("..") != std::string_view::npos) return false;
  return only_letters_digits_or(text, "*+-./_");
}

}  // namespace tessarune
