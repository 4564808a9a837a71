/*
 * Brings a call's path into the one form that grants are compared with, or marks it uncoverable
 * when that form cannot be had.
 */
#include "permissions/grant_target.h"

#include <system_error>

namespace tessarune {
namespace {

bool holds_parent_reference(const std::filesystem::path& path) {
  for (const auto& component : path)
    if (component.native() == "..") return true;
  return false;
}

}  // namespace

GrantTarget GrantTarget::resolve(const std::filesystem::path& target) {
  // The ".." test must see the path as given: weakly_canonical would turn "/r/a/../b" into a path
  // without the "..", and the refusal would be lost.
  if (!target.is_absolute() || holds_parent_reference(target)) return GrantTarget(State::uncoverable, {});
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(target, error);
  if (error || canonical.empty()) return GrantTarget(State::uncoverable, {});
  // "/r/a/" names the folder "/r/a": drop the empty last component.
  if (!canonical.has_filename() && canonical.has_relative_path()) canonical = canonical.parent_path();
  return GrantTarget(State::resolved, std::move(canonical));
}

}  // namespace tessarune
