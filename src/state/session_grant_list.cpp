#include "state/session_grant_list.h"

#include <string>

namespace tessarune {
namespace {

// The path's components as a path reads: empty ones (a doubled or trailing
// separator) and "." after the first component are left out.
std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> components;
  for (const std::filesystem::path& part : path) {
    const std::string& text = part.native();
    if (text.empty() || (text == "." && !components.empty())) continue;
    components.push_back(text);
  }
  return components;
}

}  // namespace

bool same_session_grant_scope(const GrantScope& a, const GrantScope& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == GrantScopeKind::device) return true;
  return path_components(a.path) == path_components(b.path);
}

void replace_same_scope_grant(std::vector<SessionGrant>& grants, SessionGrant grant) {
  std::erase_if(grants, [&](const SessionGrant& held) {
    return held.capability == grant.capability && same_session_grant_scope(held.scope, grant.scope);
  });
  grants.push_back(std::move(grant));
}

}  // namespace tessarune
