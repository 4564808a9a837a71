#include "permissions/grant_target.h"

#include <string>
#include <system_error>
#include <vector>

namespace tessarune {
namespace {

std::vector<std::string> significant_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const auto& component : path) {
    const std::string& text = component.native();
    if (text.empty() || text == ".") continue;
    components.push_back(text);
  }
  return components;
}

bool holds_parent_reference(const std::filesystem::path& path) {
  for (const auto& component : path)
    if (component.native() == "..") return true;
  return false;
}

}  // namespace

GrantTarget GrantTarget::resolve(const std::filesystem::path& target) {
  if (!target.is_absolute() || holds_parent_reference(target)) return GrantTarget(State::uncoverable, {});
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(target, error);
  if (error || canonical.empty()) return GrantTarget(State::uncoverable, {});
  // "/r/a/" names the folder "/r/a": drop the empty last component.
  if (!canonical.has_filename() && canonical.has_relative_path()) canonical = canonical.parent_path();
  return GrantTarget(State::resolved, std::move(canonical));
}

bool path_equals(const std::filesystem::path& a, const std::filesystem::path& b) {
  return significant_components(a) == significant_components(b);
}

bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::vector<std::string> inner = significant_components(path);
  std::vector<std::string> outer = significant_components(root);
  if (outer.empty() || outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i)
    if (inner[i] != outer[i]) return false;
  return true;
}

}  // namespace tessarune
