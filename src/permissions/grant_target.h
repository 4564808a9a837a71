#pragma once
// A call's target path in the form in which grants are compared with it. Grants are
// judged on canonical paths, so a link or a "." cannot make a grant reach further
// than the folder or file it was given for, and a target that holds a ".."
// component is never covered by any grant.

#include <filesystem>
#include <optional>

#include "platform/canonical_path.h"

namespace tessarune {

class GrantTarget {
 public:
  // A call that names no path.
  static GrantTarget none() { return GrantTarget(State::absent, {}); }
  // Resolves `target` once: its canonical path, where the part that does not exist
  // yet is appended to the canonical existing ancestor. A relative target, one that
  // holds "..", or one that cannot be resolved is uncoverable.
  static GrantTarget resolve(const std::filesystem::path& target);
  static GrantTarget resolve(const std::optional<std::filesystem::path>& target) {
    return target ? resolve(*target) : none();
  }

  bool given() const { return state_ != State::absent; }
  // True when some grant may cover it: no path at all, or a resolved path.
  bool coverable() const { return state_ != State::uncoverable; }
  // The canonical path; only for a resolved target.
  const std::filesystem::path& canonical() const { return canonical_; }
  bool resolved() const { return state_ == State::resolved; }

 private:
  enum class State { absent, uncoverable, resolved };
  GrantTarget(State state, std::filesystem::path canonical) : state_(state), canonical_(std::move(canonical)) {}

  State state_;
  std::filesystem::path canonical_;
};

}  // namespace tessarune
